#include "util/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "util/environment.hpp"

namespace velkor::util {
namespace {

// The file is opened once, for appending, and each span is one write of one whole line, so
// lines from several threads never interleave and a crash loses nothing already written.
int trace_fd() noexcept {
  static const int fd = [] {
    const auto path = env_bytes("VELKOR_TRACE");
    if (!path) return -1;
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

void append_json_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
}

thread_local bool beside = false;

}  // namespace

TraceBeside::TraceBeside() noexcept : was_(beside) {
  beside = true;
}

TraceBeside::~TraceBeside() {
  beside = was_;
}

bool trace_on() noexcept {
  return trace_fd() >= 0;
}

std::int64_t trace_clock_us() noexcept {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void trace_span(std::string_view kind, std::string_view name, std::int64_t start_us,
                std::int64_t end_us) noexcept {
  const int fd = trace_fd();
  if (fd < 0 || end_us < start_us) return;
  try {
    std::string line = "{\"k\":\"";
    append_json_text(line, beside ? std::string_view("beside") : kind);
    line += "\",\"n\":\"";
    append_json_text(line, name);
    line += "\",\"s\":";
    line += std::to_string(start_us);
    line += ",\"e\":";
    line += std::to_string(end_us);
    line += "}\n";
    (void)!::write(fd, line.data(), line.size());
  } catch (...) {
    // Out of memory while tracing: the span is dropped, the run goes on.
  }
}

}  // namespace velkor::util
