/*
 * Runs a private pgbouncer for one test. The constructor finds the binary, makes a temporary
 * folder, picks a free loopback port and writes a config that forwards every database name to the
 * test server. It then forks and execs pgbouncer and polls the port until a connection succeeds.
 * The destructor stops and reaps the process and deletes the folder with its config, log and pid
 * file, while Port and ConnInfo only read the port chosen in the constructor.
 */
#include "PgBouncer.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestDatabase.h"

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back; the socket
// is closed before returning, so the port is known to be free only at the moment of the call.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0)
        close(fd);
    if (!bound)
        throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

namespace {

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

std::string Program() {
    for (const char* path : {"/usr/sbin/pgbouncer", "/usr/bin/pgbouncer"})
        if (access(path, X_OK) == 0)
            return path;
    throw std::runtime_error("pgbouncer is not installed (scripts/bootstrap.sh installs it)");
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TPgBouncer::TPgBouncer() {
    const std::string program = Program();
    std::string pattern = (std::filesystem::temp_directory_path() / "kelpora-pgbouncer-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("pgbouncer: no folder");
    dir = pattern;
    // It refuses to run as root: as root, it runs as the server's user, as the server does.
    const passwd* owner = geteuid() == 0 ? getpwnam("postgres") : nullptr;
    if (geteuid() == 0 && !owner)
        throw std::runtime_error("pgbouncer: no user postgres to run as");
    // The folder goes to the postgres user so that the child, after dropping privileges, can still
    // write its log and pid file there.
    if (owner && chown(dir.c_str(), owner->pw_uid, owner->pw_gid) != 0)
        throw std::runtime_error("pgbouncer: folder not handed over");
    port = FreeLoopbackPort();
    const std::string config = dir + "/pgbouncer.ini";
    std::ofstream(config) << "[databases]\n* = host=" << TTestDatabase::Host()
                          << " port=" << TTestDatabase::Port() << " user=" << TTestDatabase::User()
                          << " password=" << TTestDatabase::Password()
                          << "\n[pgbouncer]\nlisten_addr = 127.0.0.1\n"
                          << "listen_port = " << port << "\nunix_socket_dir =\nauth_type = any\n"
                          << "pool_mode = transaction\nserver_reset_query =\nmax_client_conn = 50\n"
                          << "default_pool_size = 10\nlogfile = " << dir << "/pgbouncer.log\n"
                          << "pidfile = " << dir << "/pgbouncer.pid\n";
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("pgbouncer: cannot fork");
    if (pid == 0) {
        // The group is changed before the user because a process that has already become a
        // non-root user can no longer change its group; exit code 126 marks a failed switch and
        // 127 a failed exec.
        if (owner && (setgid(owner->pw_gid) != 0 || setuid(owner->pw_uid) != 0))
            _exit(126);
        execl(program.c_str(), program.c_str(), "-q", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 200 tries 50 ms apart, about ten seconds; a child that has already exited is reaped
    // and its log goes into the error.
    for (int i = 0; i < 200 && !Accepts(port); ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("pgbouncer did not start: " + ReadAll(dir + "/pgbouncer.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!Accepts(port))
        throw std::runtime_error("pgbouncer takes no connections: " + ReadAll(dir + "/pgbouncer.log"));
}

TPgBouncer::~TPgBouncer() {
    if (pid > 0) {
        kill(pid, SIGTERM); // its immediate shutdown: the server sessions go at once
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // Errors from the removal are dropped so that the destructor does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Matches the config's listen_addr and listen_port; no password is given because the config sets
// auth_type to any.
std::string TPgBouncer::ConnInfo(const std::string& database) const {
    return "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + database +
           " user=" + TTestDatabase::User() + " application_name=test";
}
