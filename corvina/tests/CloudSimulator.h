// Test support: the HTTPS cloud simulator (tools/cloud_simulator) run as a
// child process on a loopback port of its own, stopped and reaped when the
// object goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

class CloudSimulator {
 public:
  // Starts the simulator with `arguments` and waits (bounded) for the line
  // that names its address and CA file.
  explicit CloudSimulator(std::vector<std::string> arguments) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> command = {"python3", CORVINA_CLOUD_SIMULATOR};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
      ::close(output[0]);
      throw std::runtime_error("cannot start the cloud simulator");
    }
    const std::string line = ReadFirstLine(output[0]);
    ::close(output[0]);
    const std::string marker = " listening on ";
    const auto at = line.find(marker);
    const auto ca = line.find(" ca=");
    if (at == std::string::npos || ca == std::string::npos) {
      Stop();
      throw std::runtime_error("cloud simulator did not start: " + line);
    }
    base_ = line.substr(at + marker.size(), ca - at - marker.size());
    caFile_ = line.substr(ca + 4);
    if (caFile_ == "-") caFile_.clear();
  }
  ~CloudSimulator() { Stop(); }
  CloudSimulator(const CloudSimulator&) = delete;
  CloudSimulator& operator=(const CloudSimulator&) = delete;

  // "https://127.0.0.1:PORT"
  const std::string& Base() const { return base_; }
  // The CA that signed this run's certificate ("" with --plain).
  const std::string& CaFile() const { return caFile_; }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The request log (--log FILE): one JSON object per line.
  static std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::string ReadFirstLine(int fd) {
    std::string line;
    // A scenario's files are made before the line is written: the largest
    // (a compressed bomb of 1 GiB) takes seconds of its own, many times
    // that on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  std::string base_;
  std::string caFile_;
};
