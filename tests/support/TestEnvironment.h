#pragma once
// Helpers of tests that meet the process environment or a server that never answers.
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Sets environment variables for one test and puts the old values back afterwards.
class TEnvironment {
public:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name, value.c_str(), 1);
    }
    ~TEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            it->second ? (void)setenv(it->first, it->second->c_str(), 1) : (void)unsetenv(it->first);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// A server on 127.0.0.1 that accepts connections (the kernel completes them) and never answers. It
// closes by itself after a minute, so that a client without a connect time fails then instead of
// hanging the test for ever.
class TSilentServer {
public:
    TSilentServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("silent server: no socket");
        port = ntohs(a.sin_port);
        closer = std::thread([this] {
            std::unique_lock lock(mutex);
            stopped.wait_for(lock, std::chrono::seconds(60), [this] { return stop; });
            close(fd);
        });
    }
    ~TSilentServer() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        stopped.notify_one();
        closer.join();
    }
    int port = 0;

private:
    int fd = -1;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    std::thread closer;
};
