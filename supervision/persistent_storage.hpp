#pragma once

#include "platform/per/key_value_storage.hpp"
#include "supervision/persistent_storage_if.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

namespace flashtally {
namespace diagnostics {

// Name of the key-value storage that keeps the budget entries.
constexpr const char* budget_storage_name = "flashtally_BkupByEmBoot";

// Size of one stored entry: time of first use, soft and hard limit, year of use, reserved.
constexpr std::size_t stored_entry_size = 32;

// The budget entries in the platform's key-value storage, one 32-byte
// little-endian value per application.
class Persistent_storage : public Persistent_storage_if {
public:
    // Opens the budget storage in the product's state directory.
    Persistent_storage();
    // Uses an already opened storage (another directory, another open mode).
    explicit Persistent_storage(ara::per::KeyValueStorage kvs_db);

    Persistent_storage(const Persistent_storage&) = delete;
    Persistent_storage& operator=(const Persistent_storage&) = delete;

    boost::optional<Entry> read(const std::string& key) const override;
    void create(const std::string& key, const Entry& entry) override;
    void update(const std::string& key, const Entry& entry) override;
    void sync_to_storage() override;
    Booking_state booking_state(const std::string& key) const override;
    void retry_sync() override;

    void write(const std::string& key, const Entry& entry);

private:
    bool written{false};
    ara::per::KeyValueStorage kvs_db;
    // The stored form of every entry written by this object, and whether a write is not durable yet.
    std::map<std::string, std::array<std::uint8_t, stored_entry_size>> own_writes;
    bool unsynced{false};
};

// Writes one warning that names the kind of a captured key-value storage failure.
void log_kvs_exception(const std::exception_ptr& exception);

// The 32-byte stored form of an entry, and back; the reserved bytes are ignored when decoding.
std::array<std::uint8_t, stored_entry_size> encode_entry(const Persistent_storage_if::Entry& entry);
Persistent_storage_if::Entry decode_entry(const std::array<std::uint8_t, stored_entry_size>& bytes);

}  // namespace diagnostics
}  // namespace flashtally
