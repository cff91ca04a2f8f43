// flashtally-bench-decode: decoding a statistics reply of many applications, against copying the same bytes into a
// new buffer (what taking a copy of the reply costs), a memcpy into a warm buffer and a memcpy into freshly mapped
// memory (which pays for its page faults).
//   flashtally-bench-decode [--apps N] [--rounds R] [--json]
// Each figure is the fastest of R rounds, so that a busy machine shows the cost and not the waiting.

#include "binding/proxy/persistency/statistics.hpp"
#include "tools/flashtally_pm_sim/statistics_reply_encoder.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<flashtally::pm_sim::Statistics_entry> applications(std::size_t count)
{
    std::vector<flashtally::pm_sim::Statistics_entry> entries;
    entries.reserve(count);
    char key[48];
    char name[48];
    for (std::size_t index = 0; index < count; ++index) {
        std::snprintf(key, sizeof(key), "app-%05zu", index);
        std::snprintf(name, sizeof(name), "application_%05zu", index);
        zel::persistency::KVS_io_stat stat;
        stat.app_name = name;
        stat.session_read = index;
        stat.session_write = 2 * index;
        stat.total_write = 300 * index;
        stat.soft_limit = 1000000;
        stat.hard_limit = 2000000;
        entries.emplace_back(key, stat);
    }
    return entries;
}

// prepare() runs before each round, outside the time.
template <typename Work, typename Prepare>
double fastest_us(std::size_t rounds, Work work, Prepare prepare)
{
    double fastest = std::numeric_limits<double>::max();
    for (std::size_t round = 0; round < rounds; ++round) {
        prepare();
        const auto begin = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return fastest;
}

template <typename Work>
double fastest_us(std::size_t rounds, Work work)
{
    return fastest_us(rounds, work, [] {});
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t apps = 10000;
    std::size_t rounds = 50;
    bool json = false;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--apps" && index + 1 < argc) {
            apps = std::strtoull(argv[++index], nullptr, 10);
        } else if (name == "--rounds" && index + 1 < argc) {
            rounds = std::max<std::size_t>(1, std::strtoull(argv[++index], nullptr, 10));
        } else if (name == "--json") {
            json = true;
        } else {
            std::fprintf(stderr, "usage: flashtally-bench-decode [--apps N] [--rounds R] [--json]\n");
            return 1;
        }
    }
    const std::vector<std::uint8_t> reply = flashtally::pm_sim::encode_statistics_reply(applications(apps));
    std::vector<std::uint8_t> copy(reply.size());
    // The decoded map goes only after the time is taken: releasing it is no part of decoding.
    std::optional<zel::persistency::statistics::get_KVS_statistics::Output> decoded;
    const double decode_us = fastest_us(
        rounds, [&] { decoded.emplace(zel::persistency::statistics::get_KVS_statistics::decode_output(reply)); },
        [&] { decoded.reset(); });
    std::size_t copied = 0;
    const double copy_us = fastest_us(rounds, [&] {
        const std::vector<std::uint8_t> fresh(reply);
        copied += fresh.size();
    });
    void* fresh_pages = nullptr;
    const double fresh_memcpy_us = fastest_us(
        rounds,
        [&] {
            std::memcpy(fresh_pages, reply.data(), reply.size());
            asm volatile("" : : "r"(fresh_pages) : "memory");
        },
        [&] {
            if (fresh_pages != nullptr) {
                ::munmap(fresh_pages, reply.size());
            }
            fresh_pages = ::mmap(nullptr, reply.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (fresh_pages == MAP_FAILED) {
                std::perror("flashtally-bench-decode: mmap");
                std::exit(1);
            }
        });
    ::munmap(fresh_pages, reply.size());
    const double memcpy_us = fastest_us(rounds, [&] {
        std::memcpy(copy.data(), reply.data(), reply.size());
        // Keeps the copy from being optimised away.
        asm volatile("" : : "r"(copy.data()) : "memory");
    });
    if (!decoded || decoded->kvs_stats.size() != apps || copied != rounds * reply.size()) {
        std::fprintf(stderr, "flashtally-bench-decode: the reply did not decode to %zu applications\n", apps);
        return 1;
    }
    if (json) {
        std::printf("{\"apps\":%zu,\"bytes\":%zu,\"decode_us\":%.1f,\"copy_us\":%.1f,\"memcpy_us\":%.1f,"
                    "\"fresh_memcpy_us\":%.1f}\n",
                    apps, reply.size(), decode_us, copy_us, memcpy_us, fresh_memcpy_us);
    } else {
        std::printf("%zu applications, %zu bytes: decode %.1f us; copy into a new buffer %.1f us (decode at %.1f %% "
                    "of its speed); memcpy into a warm buffer %.1f us (%.1f %%); memcpy into fresh pages %.1f us "
                    "(%.1f %%)\n",
                    apps, reply.size(), decode_us, copy_us, 100.0 * copy_us / decode_us, memcpy_us,
                    100.0 * memcpy_us / decode_us, fresh_memcpy_us, 100.0 * fresh_memcpy_us / decode_us);
    }
    return 0;
}
