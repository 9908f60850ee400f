// A small helper for the program's benchmark script: stores a device token as a paired device has it, and
// asks a window to close as a window manager's close button does.
//
//   herald-probe store-token SERVER_URL TOKEN
//   herald-probe close-window TITLE

#include "herald/core/pairing.hpp"
#include "program_support.hpp"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "store-token") == 0) {
        return herald::core::store_device_token(std::string("app.emberlane.herald:") + argv[2], argv[3]) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "close-window") == 0) {
        int closed = 0;
        for (const auto& window : herald::e2e::find_windows(argv[2])) {
            if (window.viewable && herald::e2e::request_close(window.id)) {
                ++closed;
            }
        }
        return closed ? 0 : 1;
    }
    std::cerr << "usage: herald-probe store-token SERVER_URL TOKEN | close-window TITLE\n";
    return 2;
}
