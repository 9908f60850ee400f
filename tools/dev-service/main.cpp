// emberlane-dev-service: the loopback stand-in of the Emberlane service as a program of its own, for
// end-to-end runs and the demo. It serves until SIGINT or SIGTERM.

#include "dev_service.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Reads the options from left to right and applies each to one DevService as it is met, then
// serves until a stop signal arrives. The settings are in place before start(), so the first
// request already meets them. The main thread then only waits for the signal and stops the
// service. The exit code is 0 after a signal or a request for help, 1 when the port cannot be
// bound, and 2 for a bad command line or account file.
void usage()
{
    std::cerr << "usage: emberlane-dev-service [--port N] [--token TEXT] [--code CODE] [--claim-after N]\n"
                 "                             [--account FILE.json] [--reject CHARACTER[=REASON]]... [--no-auth]\n"
                 "  --port N          listen on 127.0.0.1:N (0, the default, picks a free port)\n"
                 "  --token TEXT      the device token handed out by a claim and required by the API\n"
                 "  --code CODE       the pairing code handed out by pair/start\n"
                 "  --claim-after N   claim a pairing by itself after N pending polls (default: only by\n"
                 "                    the form at /dashboard/herald)\n"
                 "  --account FILE    the account answered by GET /api/herald/me\n"
                 "  --reject NAME     reject the events of this character (reason not_verified by default)\n"
                 "  --no-auth         accept the API calls without a bearer token\n";
}

} // namespace

int main(int argc, char** argv)
{
    herald::devservice::DevService service;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument by moving the loop's own index, so the loop does not see it
        // again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            port = std::atoi(value().c_str());
        } else if (arg == "--token") {
            service.set_token(value());
        } else if (arg == "--code") {
            service.set_pairing_code(value());
        } else if (arg == "--claim-after") {
            service.set_claim_after_polls(std::atoi(value().c_str()));
        } else if (arg == "--account") {
            std::ifstream file(value());
            // With exceptions turned off, a parse error gives a discarded value. A file that
            // cannot be opened reads as empty and ends the same way.
            auto account = nlohmann::json::parse(file, nullptr, false);
            if (account.is_discarded()) {
                std::cerr << "emberlane-dev-service: the account file is not JSON\n";
                return 2;
            }
            service.set_account(std::move(account));
        } else if (arg == "--reject") {
            std::string rule = value();
            auto equals = rule.find('=');
            std::string name = rule.substr(0, equals);
            // "Mira=too_old" gives the name "Mira" and the reason "too_old". Without "=", find
            // returns npos, so substr(0, npos) above keeps the whole text as the name.
            std::string reason = equals == std::string::npos ? "not_verified" : rule.substr(equals + 1);
            service.set_character_verdict(name, {herald::devservice::Verdict::Rejected, reason});
        } else if (arg == "--no-auth") {
            service.set_require_token(false);
        } else {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    // Block the stop signals before the server's threads start, so that only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (!service.start(port)) {
        std::cerr << "emberlane-dev-service: could not listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // With port 0 this line is how a caller learns the port; std::endl flushes it at once, even
    // into a pipe.
    std::cout << "emberlane-dev-service listening on " << service.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.stop();
    return 0;
}
