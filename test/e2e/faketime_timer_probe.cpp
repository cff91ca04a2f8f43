// Arms an Asio timer that is already due and exits 0 when it fires within two seconds, 1 when it does not.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>

int main()
{
    asio::io_context io;
    asio::steady_timer timer(io);
    timer.expires_at(asio::steady_timer::clock_type::now() - std::chrono::seconds(1));
    bool fired = false;
    timer.async_wait([&fired](const std::error_code& error) { fired = !error; });
    io.run_for(std::chrono::seconds(2));
    return fired ? 0 : 1;
}
