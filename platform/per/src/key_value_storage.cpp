#include "platform/per/key_value_storage.hpp"

#include "platform/log/logging.hpp"
#include "platform/per/src/kvs_file_format.hpp"
#include "platform/per/src/storage_files.hpp"

#include <ctime>
#include <set>
#include <utility>

namespace ara {
namespace per {

namespace {

constexpr int lock_timeout_ms = 5000;

ara::log::Logger& per_logger() { return ara::log::CreateLogger("PER", "Persistency key-value storage"); }

// The name becomes part of file names: no separators, no hidden or relative names.
void check_storage_name(const std::string& name)
{
    const bool valid_length = !name.empty() && name.size() <= 200;
    bool valid_characters = valid_length && name.front() != '.' && name.front() != '-';
    for (const char character : name) {
        const bool allowed = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                             (character >= '0' && character <= '9') || character == '_' || character == '-' ||
                             character == '.';
        valid_characters = valid_characters && allowed;
    }
    if (!valid_characters) {
        throw ExceptionLogicError("Invalid storage name \"" + name +
                                  "\": use 1 to 200 letters, digits, '_', '-' or '.', not starting with '.' or '-'");
    }
}

std::string utc_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

class KeyValueStorage::Impl {
public:
    Impl(std::string directory, const std::string& name, Open_mode mode)
        : directory_(std::move(directory)), mode_(mode)
    {
        check_storage_name(name);
        if (directory_.empty()) {
            throw ExceptionLogicError("Empty storage directory");
        }
        const std::string base = directory_ + "/" + name;
        current_path_ = base + ".kvs";
        previous_path_ = base + ".kvs.prev";
        temporary_path_ = base + ".kvs.tmp";
        lock_path_ = base + ".lock";

        if (mode_ == Open_mode::kReadOnly) {
            if (!detail::is_directory(directory_)) {
                throw ExceptionStorageLocationNotFound("Storage directory not found: " + directory_);
            }
            values_ = load();
        } else if (mode_ == Open_mode::kStrict) {
            prepare_directory();
            detail::File_lock lock(lock_path_, lock_timeout_ms);
            values_ = load();
        } else {
            open_recovering();
        }
    }

    bool has_key(const std::string& key) const { return values_.count(key) != 0; }

    KvsType get_value(const std::string& key) const
    {
        const auto found = values_.find(key);
        if (found == values_.end()) {
            throw ExceptionLogicError("No value stored for key \"" + key + "\"");
        }
        return found->second;
    }

    std::vector<std::string> get_all_keys() const
    {
        std::vector<std::string> keys;
        keys.reserve(values_.size());
        for (const auto& entry : values_) {
            keys.push_back(entry.first);
        }
        return keys;
    }

    void set_value(const std::string& key, const KvsType& value)
    {
        expect_writable();
        if (key.size() > Kvs_limits::max_key_size) {
            throw ExceptionLogicError("Key of " + std::to_string(key.size()) + " bytes exceeds the limit of " +
                                      std::to_string(Kvs_limits::max_key_size) + " bytes");
        }
        if (value.GetType() == KvsType::Type::kNotSet) {
            throw ExceptionLogicError("Value for key \"" + key + "\" has no type");
        }
        if (value.GetSize() > Kvs_limits::max_value_size) {
            throw ExceptionLogicError("Value of " + std::to_string(value.GetSize()) + " bytes exceeds the limit of " +
                                      std::to_string(Kvs_limits::max_value_size) + " bytes");
        }
        if (!has_key(key) && values_.size() >= Kvs_limits::max_key_count) {
            throw ExceptionLogicError("Storage holds the maximum of " + std::to_string(Kvs_limits::max_key_count) +
                                      " keys");
        }
        values_[key] = value;
        changed_keys_.insert(key);
    }

    void sync_to_storage()
    {
        expect_writable();
        prepare_directory();
        detail::File_lock lock(lock_path_, lock_timeout_ms);

        // Another process may have synced since this one loaded: keep its keys
        // and lay the keys changed here over them. Where this object could not
        // read the file at open, it cannot tell its own keys from older ones:
        // the keys already in the file win.
        Loaded_file current = load_file(current_path_);
        if (current.state == File_state::kDamaged) {
            handle_damage(current_path_, current.problem);
        }
        const bool file_wins = !content_known_ && current.state == File_state::kGood;
        detail::Kvs_values merged = current.state == File_state::kGood ? std::move(current.values) : values_;
        for (const std::string& key : changed_keys_) {
            if (!file_wins || merged.count(key) == 0) {
                merged[key] = values_.at(key);
            }
        }
        if (merged.size() > Kvs_limits::max_key_count) {
            throw ExceptionLogicError("Storage would hold more than " + std::to_string(Kvs_limits::max_key_count) +
                                      " keys");
        }
        const std::vector<std::uint8_t> content = detail::encode_file(merged);
        if (content.size() > Kvs_limits::max_file_size) {
            throw ExceptionLogicError("Storage file would exceed the limit of " +
                                      std::to_string(Kvs_limits::max_file_size) + " bytes");
        }

        // Leftovers that are not files (a directory, a link) would make every sync fail.
        for (const std::string* leftover : {&temporary_path_, &previous_path_}) {
            if (detail::is_other_than_regular_file(*leftover)) {
                handle_damage(*leftover, "not a regular file");
            }
        }
        detail::write_new_file(temporary_path_, content);
        if (detail::path_exists(current_path_)) {
            // The current file becomes the previous generation without being copied.
            detail::remove_file(previous_path_);
            detail::link_file(current_path_, previous_path_);
        }
        detail::rename_file(temporary_path_, current_path_);
        detail::sync_directory(directory_);

        values_ = std::move(merged);
        changed_keys_.clear();
        content_known_ = true;
    }

    const std::string& current_path() const { return current_path_; }

private:
    enum class File_state { kGood, kMissing, kDamaged };

    struct Loaded_file {
        File_state state{File_state::kMissing};
        detail::Kvs_values values;
        std::string problem;
    };

    // Opens with what can be had: a directory that cannot be created, locked or written (a read-only or failing
    // file system, a file in its place) leaves the storage working in memory on what could be read, and every
    // sync tries the file steps again.
    void open_recovering()
    {
        std::string reason;
        try {
            prepare_directory();
            detail::File_lock lock(lock_path_, lock_timeout_ms);
            values_ = load();
            return;
        } catch (const ExceptionPhysicalStorageError& error) {
            reason = error.what();
        } catch (const ExceptionStorageLocationNotFound& error) {
            reason = error.what();
        }
        per_logger().LogWarn() << "Storage directory" << directory_ << "is not usable (" + reason + "):"
                               << "values are kept in memory and every sync tries to write them again";
        values_ = load_as_found();
    }

    // Creates the directory; a lock file that is no regular file (a link, a directory) is moved aside like a
    // damaged file, or refused where the mode does not recover.
    void prepare_directory()
    {
        detail::make_directories(directory_);
        if (detail::is_other_than_regular_file(lock_path_)) {
            handle_damage(lock_path_, "not a regular file");
        }
    }

    void expect_writable() const
    {
        if (mode_ == Open_mode::kReadOnly) {
            throw ExceptionLogicError("Storage " + current_path_ + " is opened read-only");
        }
    }

    static Loaded_file load_file(const std::string& path)
    {
        Loaded_file loaded;
        std::vector<std::uint8_t> content;
        switch (detail::read_file(path, Kvs_limits::max_file_size, content)) {
        case detail::Read_status::kMissing:
            return loaded;
        case detail::Read_status::kNotRegular:
            loaded.state = File_state::kDamaged;
            loaded.problem = "not a regular file";
            return loaded;
        case detail::Read_status::kTooLarge:
            loaded.state = File_state::kDamaged;
            loaded.problem = "file exceeds the limit of " + std::to_string(Kvs_limits::max_file_size) + " bytes";
            return loaded;
        case detail::Read_status::kRead:
            break;
        }
        try {
            loaded.values = detail::decode_file(content);
            loaded.state = File_state::kGood;
        } catch (const detail::Damaged_file& damage) {
            loaded.state = File_state::kDamaged;
            loaded.problem = damage.what();
        }
        return loaded;
    }

    // The current generation, else the previous one, else an empty storage.
    // Only the recovering mode moves damaged files aside; the others refuse them.
    detail::Kvs_values load()
    {
        Loaded_file current = load_file(current_path_);
        if (current.state == File_state::kGood) {
            return std::move(current.values);
        }
        if (current.state == File_state::kDamaged) {
            handle_damage(current_path_, current.problem);
        }
        Loaded_file previous = load_file(previous_path_);
        if (previous.state == File_state::kGood) {
            if (current.state == File_state::kDamaged) {
                per_logger().LogWarn() << "Using the previous generation" << previous_path_;
            }
            return std::move(previous.values);
        }
        if (previous.state == File_state::kDamaged) {
            handle_damage(previous_path_, previous.problem);
        }
        if (current.state == File_state::kDamaged) {
            per_logger().LogWarn() << "No intact generation left, opening an empty storage for" << current_path_;
        }
        return {};
    }

    // The current generation, else the previous one, else an empty storage, changing nothing on the way: a
    // damaged generation is passed over, one that cannot be read leaves the content unknown.
    detail::Kvs_values load_as_found()
    {
        for (const std::string* path : {&current_path_, &previous_path_}) {
            try {
                Loaded_file loaded = load_file(*path);
                if (loaded.state == File_state::kGood) {
                    return std::move(loaded.values);
                }
                if (loaded.state == File_state::kDamaged) {
                    per_logger().LogWarn() << "Damaged storage file" << *path << "(" + loaded.problem + ")"
                                           << "passed over";
                }
            } catch (const std::runtime_error& error) {
                // Already named by the warning about the directory.
                content_known_ = false;
                per_logger().LogDebug() << "Storage file" << *path << "cannot be read:" << error.what();
            }
        }
        return {};
    }

    void handle_damage(const std::string& path, const std::string& problem) const
    {
        if (mode_ != Open_mode::kRecover) {
            throw ExceptionPhysicalStorageError("Damaged storage file " + path + ": " + problem);
        }
        // Kept for inspection under a name that says what it is; never overwritten.
        const std::string stamp = path + ".damaged-" + utc_stamp();
        std::string aside = stamp;
        for (unsigned attempt = 2; detail::path_exists(aside); ++attempt) {
            aside = stamp + "-" + std::to_string(attempt);
        }
        detail::rename_file(path, aside);
        detail::sync_directory(directory_);
        per_logger().LogWarn() << "Damaged storage file" << path << "(" + problem + ")"
                               << "moved to" << aside;
    }

    std::string directory_;
    Open_mode mode_;
    std::string current_path_;
    std::string previous_path_;
    std::string temporary_path_;
    std::string lock_path_;
    detail::Kvs_values values_;
    std::set<std::string> changed_keys_;
    // False while values_ may lack keys of the file, which could not be read at open.
    bool content_known_{true};
};

KeyValueStorage::KeyValueStorage(const std::string& name)
    : KeyValueStorage(FLASHTALLY_STATE_DIR, name, Open_mode::kRecover)
{
}

KeyValueStorage::KeyValueStorage(const std::string& directory, const std::string& name, Open_mode mode)
    : impl_(std::make_unique<Impl>(directory, name, mode))
{
}

KeyValueStorage::~KeyValueStorage() = default;
KeyValueStorage::KeyValueStorage(KeyValueStorage&&) noexcept = default;
KeyValueStorage& KeyValueStorage::operator=(KeyValueStorage&&) noexcept = default;

bool KeyValueStorage::HasKey(const std::string& key) const { return impl_->has_key(key); }

KvsType KeyValueStorage::GetValue(const std::string& key) const { return impl_->get_value(key); }

std::vector<std::string> KeyValueStorage::GetAllKeys() const { return impl_->get_all_keys(); }

void KeyValueStorage::SetValue(const std::string& key, const KvsType& value) { impl_->set_value(key, value); }

void KeyValueStorage::SyncToStorage() { impl_->sync_to_storage(); }

std::string KeyValueStorage::file_path() const { return impl_->current_path(); }

}  // namespace per
}  // namespace ara
