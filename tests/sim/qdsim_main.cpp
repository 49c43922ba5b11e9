// qdsim: runs a simulated installation (config centres and data nodes) until
// SIGINT/SIGTERM or until standard input (a pipe or terminal) closes.
//
//   qdsim [--dn IP:PORT]... [--cc IP:PORT]... [--dn-ext IP:PORT]... [--tag ID:TYPE]...
//
// PORT 0 picks a free port. For each server one line "<kind> <ip> <port>" is
// printed, then "ready". Every data node keeps snapshots and history in
// memory for the tags given with --tag (value type 0..7).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "sim/sim_config_centre.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace {

void usage()
{
    std::fprintf(stderr, "usage: qdsim [--dn IP:PORT]... [--dn-ext IP:PORT]... [--cc IP:PORT]... [--tag ID:TYPE]...\n");
}

bool split(const std::string& arg, std::string* ip, uint16_t* port)
{
    auto colon = arg.rfind(':');
    if (colon == std::string::npos)
        return false;
    *ip = arg.substr(0, colon);
    char* end = nullptr;
    unsigned long p = std::strtoul(arg.c_str() + colon + 1, &end, 10);
    if (end == arg.c_str() + colon + 1 || *end != '\0' || p > 65535)
        return false;
    *port = uint16_t(p);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Signals are taken by sigwait below, in no particular thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::vector<std::unique_ptr<qdsim::SimServer>> servers;
    std::vector<std::unique_ptr<qdsim::SimConfigCentre>> centres;  // handlers of the --cc servers
    std::vector<std::string> kinds;
    auto tags = std::make_shared<qdsim::DnStore>();
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--tag" && i + 1 < argc) {
            unsigned long id = 0, type = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%lu:%lu%c", &id, &type, &tail) != 2 || id == 0 || id > 0xFFFFFFFFul ||
                type > 7) {
                usage();
                return 2;
            }
            tags->addTag(uint32_t(id), uint8_t(type));
            continue;
        }
        if ((opt != "--dn" && opt != "--cc" && opt != "--dn-ext") || i + 1 >= argc) {
            usage();
            return 2;
        }
        qdsim::SimServer::Options o;
        if (!split(argv[++i], &o.ip, &o.port)) {
            usage();
            return 2;
        }
        o.protocol = opt == "--cc" ? qdsim::Protocol::ConfigCentre : qdsim::Protocol::DataNode;
        o.dnHead = opt == "--dn-ext" ? qdsim::DnHead::Extended9 : qdsim::DnHead::Client6;
        try {
            servers.push_back(std::make_unique<qdsim::SimServer>(o));
            servers.back()->setLogLimit(10000);  // a long run must not grow without end
            if (o.protocol == qdsim::Protocol::ConfigCentre)
                centres.push_back(std::make_unique<qdsim::SimConfigCentre>(*servers.back()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qdsim: %s\n", e.what());
            return 1;
        }
        kinds.push_back(opt.substr(2, 2));
        if (o.protocol == qdsim::Protocol::DataNode && o.dnHead == qdsim::DnHead::Client6) {
            tags->install(*servers.back());
            std::make_shared<qdsim::DnHistory>(tags)->install(*servers.back());
        }
    }
    if (servers.empty()) {
        usage();
        return 2;
    }
    for (size_t i = 0; i < servers.size(); ++i)
        std::printf("%s %s %u\n", kinds[i].c_str(), servers[i]->ip().c_str(), unsigned(servers[i]->port()));
    std::printf("ready\n");
    std::fflush(stdout);

    // Watch standard input only when it can close (a pipe, socket or
    // terminal): /dev/null would end the run at once.
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO))) {
        std::thread([] {
            char buf[256];
            while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }
    int sig = 0;
    sigwait(&stop, &sig);
    servers.clear();
    return 0;
}
