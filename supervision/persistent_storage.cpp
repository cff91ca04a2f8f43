#include "supervision/persistent_storage.hpp"

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/logging.hpp"
#include "platform/per/exceptions.hpp"

#include <algorithm>
#include <utility>

namespace flashtally {
namespace diagnostics {

namespace {

// Every application of the largest statistics reply the runtime accepts must fit the storage, or it would stay
// unbooked, in year 1, at every start. The smallest reply entry is an empty key and name: a 4-byte key length,
// a 4-byte structure length, a 4-byte name length and eight 8-byte counters, after the reply's 4-byte length.
constexpr std::size_t reply_length_size = 4;
constexpr std::size_t smallest_reply_entry = 4 + 4 + 4 + 8 * 8;
constexpr std::size_t largest_reply_entries = tov::com::runtime::largest_message_size - reply_length_size;
static_assert(ara::per::Kvs_limits::max_key_size >= largest_reply_entries - smallest_reply_entry,
              "the longest application name of a reply must fit a key");
static_assert(ara::per::Kvs_limits::max_key_count >= largest_reply_entries / smallest_reply_entry,
              "every application of a reply must fit the key count");
// A stored entry (a 4-byte key length, the name, a type byte, a 4-byte value length, 32 bytes) is smaller than
// the reply entry it comes from, so the entries of one reply fill a file (20 bytes of header and checksum
// around them) shorter than the reply.
constexpr std::size_t storage_file_frame = 20;
static_assert(4 + 1 + 4 + stored_entry_size < smallest_reply_entry &&
                  ara::per::Kvs_limits::max_file_size >= largest_reply_entries + storage_file_frame,
              "the applications of one reply must fit a storage file");

template <typename T>
void put_little_endian(std::array<std::uint8_t, stored_entry_size>& bytes, std::size_t offset, T value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t index = 0; index < sizeof(T); ++index) {
        bytes[offset + index] = static_cast<std::uint8_t>(bits >> (8 * index));
    }
}

template <typename T>
T get_little_endian(const std::array<std::uint8_t, stored_entry_size>& bytes, std::size_t offset)
{
    std::uint64_t bits = 0;
    for (std::size_t index = 0; index < sizeof(T); ++index) {
        bits |= static_cast<std::uint64_t>(bytes[offset + index]) << (8 * index);
    }
    return static_cast<T>(bits);
}

}  // namespace

std::array<std::uint8_t, stored_entry_size> encode_entry(const Persistent_storage_if::Entry& entry)
{
    std::array<std::uint8_t, stored_entry_size> bytes{};
    put_little_endian(bytes, 0, entry.time_of_first_use);
    put_little_endian(bytes, 8, entry.limits.soft_limit);
    put_little_endian(bytes, 16, entry.limits.hard_limit);
    put_little_endian(bytes, 24, entry.years_in_use);
    return bytes;
}

Persistent_storage_if::Entry decode_entry(const std::array<std::uint8_t, stored_entry_size>& bytes)
{
    Persistent_storage_if::Entry entry;
    entry.time_of_first_use = get_little_endian<std::int64_t>(bytes, 0);
    entry.limits.soft_limit = get_little_endian<std::uint64_t>(bytes, 8);
    entry.limits.hard_limit = get_little_endian<std::uint64_t>(bytes, 16);
    entry.years_in_use = get_little_endian<std::uint32_t>(bytes, 24);
    return entry;
}

Persistent_storage::Persistent_storage() : kvs_db(budget_storage_name) {}

Persistent_storage::Persistent_storage(ara::per::KeyValueStorage kvs_db) : kvs_db(std::move(kvs_db)) {}

boost::optional<Persistent_storage_if::Entry> Persistent_storage::read(const std::string& key) const
{
    if (!kvs_db.HasKey(key)) {
        return boost::none;
    }
    std::array<std::uint8_t, stored_entry_size> buffer{};
    try {
        kvs_db.GetValue(key).GetBinary(buffer.data(), buffer.size());
    } catch (...) {
        ara::log::LogWarn() << "Exception caught during kvs_db readout";
        log_kvs_exception(std::current_exception());
        return boost::none;
    }
    const Entry entry = decode_entry(buffer);
    ara::log::LogDebug() << "Read for key:" << key << "time of first use:" << entry.time_of_first_use
                         << "soft limit:" << entry.limits.soft_limit << "hard limit:" << entry.limits.hard_limit
                         << "years in use:" << entry.years_in_use;
    return entry;
}

void Persistent_storage::create(const std::string& key, const Entry& entry)
{
    if (kvs_db.HasKey(key)) {
        ara::log::LogWarn() << "Trying to create entry with existing key";
        return;
    }
    write(key, entry);
}

void Persistent_storage::update(const std::string& key, const Entry& entry)
{
    if (!kvs_db.HasKey(key)) {
        ara::log::LogWarn() << "Trying to update not created entry";
        return;
    }
    write(key, entry);
}

void Persistent_storage::write(const std::string& key, const Entry& entry)
{
    try {
        const std::array<std::uint8_t, stored_entry_size> bytes = encode_entry(entry);
        kvs_db.SetValue(key, ara::per::KvsType(bytes.data(), bytes.size()));
    } catch (...) {
        ara::log::LogWarn() << "Exception caught during kvs_db write";
        log_kvs_exception(std::current_exception());
        return;
    }
    ara::log::LogDebug() << "Write for key:" << key << "time of first use:" << entry.time_of_first_use
                         << "soft limit:" << entry.limits.soft_limit << "hard limit:" << entry.limits.hard_limit
                         << "years in use:" << entry.years_in_use;
    written = true;
    own_writes[key] = encode_entry(entry);
    unsynced = true;
}

void Persistent_storage::sync_to_storage()
{
    if (!written) {
        return;
    }
    try {
        kvs_db.SyncToStorage();
        unsynced = false;
    } catch (...) {
        ara::log::LogWarn() << "Exception caught during sync_to_storage";
        log_kvs_exception(std::current_exception());
    }
}

Persistent_storage_if::Booking_state Persistent_storage::booking_state(const std::string& key) const
{
    if (!kvs_db.HasKey(key)) {
        return Booking_state::not_durable;
    }
    const ara::per::KvsType value = kvs_db.GetValue(key);
    if (value.GetType() != ara::per::KvsType::Type::kBinary || value.GetSize() != stored_entry_size) {
        return Booking_state::unreadable;
    }
    const auto own = own_writes.find(key);
    if (own == own_writes.end()) {
        return Booking_state::booked;
    }
    // A sync after an open that could not read the file keeps the file's entry: then the write did not book.
    return !unsynced && std::equal(own->second.begin(), own->second.end(), value.bytes().begin())
               ? Booking_state::booked
               : Booking_state::not_durable;
}

void Persistent_storage::retry_sync()
{
    if (!unsynced) {
        return;
    }
    try {
        kvs_db.SyncToStorage();
        unsynced = false;
        ara::log::LogDebug() << "Budget storage synced after an earlier failure:" << kvs_db.file_path();
    } catch (const std::exception& error) {
        ara::log::LogDebug() << "Budget storage sync failed again:" << error.what();
    } catch (...) {
        ara::log::LogDebug() << "Budget storage sync failed again";
    }
}

void log_kvs_exception(const std::exception_ptr& exception)
{
    if (!exception) {
        ara::log::LogWarn() << "Unknown exception caught at KVS access";
        return;
    }
    try {
        std::rethrow_exception(exception);
    } catch (const ara::per::ExceptionLogicError& error) {
        ara::log::LogWarn() << "ExceptionLogicError:" << error.what() << "caught";
    } catch (const ara::per::ExceptionStorageLocationNotFound& error) {
        ara::log::LogWarn() << "ExceptionStorageLocationNotFound:" << error.what() << "caught";
    } catch (const ara::per::ExceptionPhysicalStorageError& error) {
        ara::log::LogWarn() << "ExceptionPhysicalStorageError:" << error.what() << "caught";
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Exception:" << error.what() << "caught at KVS access";
    } catch (...) {
        ara::log::LogWarn() << "Unknown exception caught at KVS access";
    }
}

}  // namespace diagnostics
}  // namespace flashtally
