#pragma once
// A connection pool of its own for one test: Debian's pgbouncer in transaction mode on a free loopback
// port, in front of the test server, started when made and stopped when released. It lets every client
// in without a password and logs in to the server as the test user through its socket; server sessions
// go back to the pool after every transaction, unreset, as such pools are often set up.
#include <string>
#include <sys/types.h>

// A loopback port no one listens on now.
int FreeLoopbackPort();

class TPgBouncer {
public:
    // Starts it and waits until it takes connections; throws std::runtime_error (with its log) when it
    // does not come up.
    TPgBouncer();
    ~TPgBouncer();
    TPgBouncer(const TPgBouncer&) = delete;
    TPgBouncer& operator=(const TPgBouncer&) = delete;

    int Port() const { return port; }
    // A libpq connection string for `database` through the pool.
    std::string ConnInfo(const std::string& database) const;

private:
    std::string dir;
    int port = 0;
    pid_t pid = -1;
};
