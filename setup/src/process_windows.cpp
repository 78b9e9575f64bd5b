#include <windows.h>

#include <mutex>
#include <vector>
#include <utility>

#include "command_line.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "kestrune/fw/windows_handle.hpp"
#include "process.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {

namespace {

// Handles are made inheritable only while this lock is held, around one
// CreateProcessW; so a child started on another thread at the same time can
// never inherit, and hold open, the pipe of another child.
std::mutex& inherit_lock() {
  static std::mutex lock;
  return lock;
}

SystemError last_error() {
  const DWORD code = GetLastError();
  return SystemError{code, fw::os_error_text(code)};
}

// The job that the children which end with the setup belong to: made once,
// set to end every process in it when its last handle closes, and that
// handle is never closed by the setup, so Windows closes it, and ends the
// job's processes, when the setup's process goes. None when Windows makes
// none.
HANDLE setup_job() {
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (!made) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  return job;
}

}  // namespace

std::string child_command_line(const ChildSpec& spec) {
  std::string line = command_line(utf8_from_utf16(spec.program.u16string()), spec.args);
  if (spec.verbatim_tail) line += " " + *spec.verbatim_tail;
  return line;
}

std::variant<ChildProcess, SystemError> ChildProcess::start(const ChildSpec& spec) {
  std::wstring line = wide(child_command_line(spec));
  const std::wstring program = spec.program.wstring();
  std::wstring folder;
  if (spec.working_folder) folder = spec.working_folder->wstring();

  STARTUPINFOEXW extended{};
  STARTUPINFOW& startup = extended.StartupInfo;
  startup.cb = spec.capture_output ? sizeof extended : sizeof startup;
  fw::UniqueHandle read_end, write_end, input, error;
  if (spec.capture_output) {
    SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
    if (!CreatePipe(read_end.out(), write_end.out(), &plain, 0)) return last_error();
    input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &plain, OPEN_EXISTING, 0,
                            nullptr));
    error.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &plain, OPEN_EXISTING, 0,
                            nullptr));
    if (!input || !error) return last_error();
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = error.get();
  }

  // A child inherits the handles it is given and no other: the three of
  // its standard streams, named in a handle list, or none at all. Whatever
  // else of ours is inheritable (a socket, another child's pipe) stays ours.
  HANDLE given[] = {input.get(), write_end.get(), error.get()};
  std::vector<unsigned char> attributes;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  if (spec.capture_output) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_error();
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, given, sizeof given, nullptr, nullptr)) {
      const SystemError failed = last_error();
      DeleteProcThreadAttributeList(list);
      return failed;
    }
    extended.lpAttributeList = list;
  }

  PROCESS_INFORMATION info{};
  BOOL started = FALSE;
  DWORD start_error = 0;
  {
    // Held as well: a system that took no handle list would hand the child
    // every inheritable handle, and these are inheritable only meanwhile.
    std::lock_guard<std::mutex> guard(inherit_lock());
    if (spec.capture_output) {
      for (HANDLE h : given) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // A start that fails for no reason of its own ("Internal error": the new
    // process died while it was being set up, as happens now and then on a
    // busy machine) is tried once more, so that a passing fault does not fail
    // a whole install. Every other failure has a cause a second try keeps.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, spec.capture_output ? TRUE : FALSE,
                               spec.creation_flags | CREATE_UNICODE_ENVIRONMENT |
                                   (spec.capture_output ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                                   (spec.ends_with_setup ? CREATE_SUSPENDED : 0),
                               nullptr, spec.working_folder ? folder.c_str() : nullptr, &startup, &info);
      start_error = GetLastError();
      if (started || start_error != ERROR_INTERNAL_ERROR) break;
      Sleep(500);
    }
    if (list) DeleteProcThreadAttributeList(list);
    if (spec.capture_output) {
      // The child holds its own copies now; ours must go at once, or the
      // output pipe would never report its end.
      input.reset();
      write_end.reset();
      error.reset();
    }
  }
  if (!started) return SystemError{start_error, fw::os_error_text(start_error)};
  if (spec.ends_with_setup) {
    // Into the job before its first instruction runs, so that nothing it
    // starts escapes. A setup that is itself in a job whose rules forbid
    // another one has its children in that job already, and they end with
    // it; a child that cannot be placed at all is not run.
    HANDLE job = setup_job();
    if (job && !AssignProcessToJobObject(job, info.hProcess)) {
      const DWORD assign_error = GetLastError();
      BOOL in_job = FALSE;
      if (!IsProcessInJob(info.hProcess, nullptr, &in_job) || !in_job) {
        const SystemError failed{assign_error, fw::os_error_text(assign_error)};
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return failed;
      }
    }
    ResumeThread(info.hThread);
  }
  CloseHandle(info.hThread);
  ChildProcess child;
  child.process_.reset(info.hProcess);
  child.output_ = std::move(read_end);
  return child;
}

bool ChildProcess::end() {
  if (!process_) return false;
  // The job holds only the children that end with the setup, and the setup
  // runs one of those at a time: the whole tree goes with it.
  if (HANDLE job = setup_job()) {
    BOOL in_job = FALSE;
    if (IsProcessInJob(process_.get(), job, &in_job) && in_job) TerminateJobObject(job, 1);
  }
  TerminateProcess(process_.get(), 1);
  return WaitForSingleObject(process_.get(), 30000) == WAIT_OBJECT_0;
}

void ChildProcess::release() {
  process_.reset();
  output_.reset();
}

namespace {

ChildState state_after(HANDLE process, DWORD waited) {
  ChildState state;
  if (waited == WAIT_TIMEOUT) return state;
  if (waited != WAIT_OBJECT_0) {
    state.kind = ChildState::Kind::Failed;
    state.error = last_error();
    return state;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) {
    state.kind = ChildState::Kind::Failed;
    state.error = last_error();
    return state;
  }
  state.kind = ChildState::Kind::Ended;
  state.exit_code = static_cast<std::int32_t>(code);
  return state;
}

}  // namespace

ChildState ChildProcess::poll() {
  if (!process_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return state_after(nullptr, WAIT_FAILED);
  }
  return state_after(process_.get(), WaitForSingleObject(process_.get(), 0));
}

ChildState ChildProcess::wait() {
  if (!process_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return state_after(nullptr, WAIT_FAILED);
  }
  return state_after(process_.get(), WaitForSingleObject(process_.get(), INFINITE));
}

std::string ChildProcess::read_output() {
  std::string out;
  if (!output_) return out;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(output_.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

std::variant<ChildResult, SystemError> run_and_capture(ChildSpec spec) {
  spec.capture_output = true;
  auto started = ChildProcess::start(spec);
  if (auto* error = std::get_if<SystemError>(&started)) return *error;
  auto& child = std::get<ChildProcess>(started);
  ChildResult result;
  result.output = child.read_output();
  const auto state = child.wait();
  if (state.kind == ChildState::Kind::Failed) return state.error;
  result.exit_code = state.exit_code;
  return result;
}

ChildState poll_until_ended(ChildProcess& child, std::uint32_t every_ms, const std::function<void()>& between) {
  for (;;) {
    const ChildState state = child.poll();
    if (state.kind != ChildState::Kind::Running) return state;
    between();
    Sleep(every_ms);
  }
}

}  // namespace kestrune::setup
