#include "services/local_llm/pid_file.hpp"

#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/process.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>

namespace vantreel::services::local_llm {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

fs::path llama_server_pid_path() { return platform::data_dir() / "llama-server.pid"; }

std::optional<PidRecord> read_llama_server_record() {
  auto text = read_file(llama_server_pid_path());
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("pid");
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  auto pid = it->get<std::uint64_t>();
  if (pid == 0 || pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  PidRecord record;
  record.pid = static_cast<std::uint32_t>(pid);
  if (auto r = j.find("runtime"); r != j.end() && r->is_string()) record.runtime = r->get<std::string>();
  if (auto s = j.find("startedAt"); s != j.end() && s->is_string()) record.started_at = parse_rfc3339_utc(s->get<std::string>());
  return record;
}

std::optional<std::uint32_t> read_llama_server_pid() {
  auto record = read_llama_server_record();
  if (!record) return std::nullopt;
  return record->pid;
}

bool write_llama_server_pid(std::uint32_t pid, std::string_view runtime, Clock::time_point now) {
  auto path = llama_server_pid_path();
  if (!create_private_folders(path.parent_path())) return false;
  std::error_code ec;
  nlohmann::ordered_json record;
  record["pid"] = pid;
  record["runtime"] = std::string(runtime);
  record["startedAt"] = format_rfc3339_utc(now);
  auto tmp = path;
  tmp.replace_extension("pid.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << record.dump();
    out.flush();
    if (!out) return false;
  }
  fs::rename(tmp, path, ec);
  return !ec;
}

void remove_llama_server_pid() {
  std::error_code ec;
  fs::remove(llama_server_pid_path(), ec);
}

// ---- times ----

std::string format_rfc3339_utc(Clock::time_point t) {
  auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto ns = ns_total % 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm = platform::utc_time(tt);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (ns == 0) {
  } else if (ns % 1'000'000 == 0) {
    out += fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0) {
    out += fmt::format(".{:06}", ns / 1'000);
  } else {
    out += fmt::format(".{:09}", ns);
  }
  return out + "+00:00";
}

std::optional<Clock::time_point> parse_rfc3339_utc(std::string_view text) {
  std::string s(text);
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 || consumed != 19)
    return std::nullopt;
  std::string_view rest = std::string_view(s).substr(19);
  std::int64_t ns = 0;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    int digits = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      if (digits < 9) ns = ns * 10 + (rest.front() - '0'), ++digits;
      rest.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    while (digits++ < 9) ns *= 10;
  }
  if (rest != "+00:00" && rest != "Z") return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t secs = platform::utc_seconds(tm);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                                       std::chrono::nanoseconds(ns)));
}

std::optional<Clock::time_point> process_start_time(std::uint32_t pid, const fs::path& proc_root) {
  return platform::process_start_time(static_cast<pid_t>(pid), proc_root);
}

namespace {

// The file name of an executable path, compared without case on Windows.
std::string executable_file_name(std::string_view path) {
#ifdef _WIN32
  auto cut = path.find_last_of("/\\");
#else
  auto cut = path.rfind('/');
#endif
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
#ifdef _WIN32
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return name;
}

bool is_python(const std::string& name) {
#ifdef _WIN32
  return name == "python.exe" || name == "python3.exe";
#else
  return name.rfind("python3", 0) == 0;
#endif
}

bool is_python_server([[maybe_unused]] const PidRecord& record, const platform::ProcessIdentity& id) {
  if (!is_python(executable_file_name(id.executable))) return false;
  if (!id.arguments) {
#ifdef _WIN32
    // Windows keeps the command line in the other process's memory: the interpreter counts only
    // when the record says a Python runtime was started.
    return record.runtime == "vllm" || record.runtime == "sglang";
#else
    return false;
#endif
  }
  for (const auto& arg : *id.arguments)
    if (arg == "vllm.entrypoints.openai.api_server" || arg == "sglang.launch_server") return true;
  return false;
}

}  // namespace

bool is_recorded_server(const PidRecord& record, const fs::path& proc_root) {
  auto id = platform::process_identity(static_cast<pid_t>(record.pid), proc_root);
  if (!id) return false;
  // The start time identifies the process whatever its name: a user's command may be a script or
  // a wrapper around llama-server. A process that started after the record took over a freed PID.
  if (record.started_at) return id->started && *id->started <= *record.started_at + std::chrono::seconds(1);
  // Files written by hand or by older versions carry no start time: the name alone decides.
  if (id->executable.empty()) return false;
  auto name = executable_file_name(id->executable);
  return name == "llama-server" || name == "llama-server.exe" || is_python_server(record, *id);
}

}  // namespace vantreel::services::local_llm
