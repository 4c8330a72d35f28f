// What check_player.sh needs of the Windows desktop to drive the player
// from outside, as a user or a calling program would:
//   find-window MS          waits for the player's window; prints "HWND X Y W H",
//                           its client area on the screen
//   key HWND VK             presses and releases a key in that window
//   alt-key HWND VK         the same with Alt held (a system key)
//   mouse HWND ACTION...    the mouse in that window, each ACTION one of
//                           move:X:Y, click:X:Y (down and up), double:X:Y
//                           (a double click's second press and its release),
//                           wheel:X:Y:STEPS; X and Y are client pixels
//   box MS                  waits for the player's message box, prints its
//                           title and text, and presses its OK button
//   caller ANSWER PROGRAM [ARGS...]
//                           a window titled "Vexilo for Windows test" starts
//                           PROGRAM /#HANDLE ARGS, answers the greeting 0x2723
//                           with ANSWER (decimal), and prints what it was sent;
//                           ends with the program's status
//   ctrl-c LOG PROGRAM [ARGS...]
//                           starts PROGRAM on a console of ours, its output
//                           into LOG, waits for the player's window, presses
//                           Ctrl+C in the console and prints the program's
//                           status in hexadecimal
// Exit status 2 means the thing waited for did not come.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Found {
  HWND hwnd = nullptr;
  const char* classPrefix;
  const char* title;
};

BOOL CALLBACK FindTopLevel(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  char cls[64] = {}, title[256] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  GetWindowTextA(hwnd, title, sizeof title);
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (std::strncmp(cls, f->classPrefix, std::strlen(f->classPrefix)) != 0) return TRUE;
  if (f->title && std::strcmp(title, f->title) != 0) return TRUE;
  f->hwnd = hwnd;
  return FALSE;
}

HWND WaitFor(const char* classPrefix, const char* title, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    Found f{nullptr, classPrefix, title};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&f));
    if (f.hwnd) return f.hwnd;
    if (GetTickCount() - start > ms) return nullptr;
    Sleep(50);
  }
}

int FindWindowCommand(DWORD ms) {
  HWND hwnd = WaitFor("QORDW", nullptr, ms);
  if (!hwnd) return 2;
  // Placed and painted: the client area stops moving.
  RECT last{};
  for (int stable = 0; stable < 4;) {
    RECT r{};
    GetClientRect(hwnd, &r);
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    OffsetRect(&r, o.x, o.y);
    stable = EqualRect(&r, &last) ? stable + 1 : 0;
    last = r;
    Sleep(100);
  }
  std::printf("%llu %ld %ld %ld %ld\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)),
              last.left, last.top, last.right - last.left, last.bottom - last.top);
  return 0;
}

int KeyCommand(HWND hwnd, UINT vk) {
  const UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
  const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16;
  PostMessageA(hwnd, WM_KEYDOWN, vk, down);
  PostMessageA(hwnd, WM_KEYUP, vk, down | static_cast<LPARAM>(3u) << 30);
  return 0;
}

int AltKeyCommand(HWND hwnd, UINT vk) {
  const UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
  const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16 | static_cast<LPARAM>(1) << 29;
  PostMessageA(hwnd, WM_SYSKEYDOWN, vk, down);
  PostMessageA(hwnd, WM_SYSKEYUP, vk, down | static_cast<LPARAM>(3u) << 30);
  return 0;
}

// Posted as the system would send them, in order, so that the pointer's own
// place on the (virtual) screen plays no part.
int MouseCommand(HWND hwnd, int count, char** actions) {
  for (int i = 0; i < count; ++i) {
    char kind[16] = {};
    int x = 0, y = 0, steps = 0;
    const int n = std::sscanf(actions[i], "%15[a-z]:%d:%d:%d", kind, &x, &y, &steps);
    if (n < 3) return 64;
    const LPARAM at = MAKELPARAM(x, y);
    const std::string k = kind;
    if (k == "move") {
      PostMessageA(hwnd, WM_MOUSEMOVE, 0, at);
    } else if (k == "click" || k == "double") {
      PostMessageA(hwnd, k == "click" ? WM_LBUTTONDOWN : WM_LBUTTONDBLCLK, MK_LBUTTON, at);
      PostMessageA(hwnd, WM_LBUTTONUP, 0, at);
    } else if (k == "wheel" && n == 4) {
      POINT p{x, y};  // the wheel's message carries screen coordinates
      ClientToScreen(hwnd, &p);
      PostMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, steps * WHEEL_DELTA), MAKELPARAM(p.x, p.y));
    } else {
      return 64;
    }
  }
  return 0;
}

BOOL CALLBACK CollectText(HWND hwnd, LPARAM lp) {
  char cls[32] = {}, text[2048] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (_stricmp(cls, "Static") != 0) return TRUE;
  GetWindowTextA(hwnd, text, sizeof text);
  if (text[0]) *reinterpret_cast<std::string*>(lp) += text;
  return TRUE;
}

int BoxCommand(DWORD ms) {
  HWND box = WaitFor("#32770", nullptr, ms);
  if (!box) return 2;
  Sleep(200);
  char title[256] = {};
  GetWindowTextA(box, title, sizeof title);
  std::string text;
  EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
  std::printf("%s\n%s\n", title, text.c_str());
  std::fflush(stdout);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  return 0;
}

// ---- The calling window --------------------------------------------------------
LRESULT g_answer = 0;
int g_greetings = 0;
bool g_reported = false;
std::string g_report;

LRESULT CALLBACK CallerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == 0x2723) {
    ++g_greetings;
    return g_answer;
  }
  if (msg == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const char* data = static_cast<const char*>(copy->lpData);
    const size_t textLength = data ? strnlen(data, copy->cbData) : 0;
    char line[512];
    std::snprintf(line, sizeof line, "report sender=%llu tag=0x%llx length=%lu text-length=%u text=%.*s",
                  static_cast<unsigned long long>(wp), static_cast<unsigned long long>(copy->dwData),
                  copy->cbData, static_cast<unsigned>(textLength), static_cast<int>(textLength), data ? data : "");
    g_report = line;
    g_reported = true;
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

int CallerCommand(int argc, char** argv) {
  g_answer = std::strtol(argv[2], nullptr, 10);
  WNDCLASSA wc{};
  wc.lpfnWndProc = CallerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "VexCallerTest";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "Vexilo for Windows test", WS_OVERLAPPEDWINDOW, 0, 0,
                              200, 100, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 3;
  std::string command = std::string("\"") + argv[3] + "\" /#" +
                        std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(hwnd)));
  for (int i = 4; i < argc; ++i) command += std::string(" ") + argv[i];
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
  // Answer the player while it runs.
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 60000, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 9);
      return 2;
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  std::printf("greetings=%d\n%s\n", g_greetings, g_reported ? g_report.c_str() : "report none");
  DestroyWindow(hwnd);
  return static_cast<int>(status);
}

HWND WaitFor(const char* classPrefix, const char* title, DWORD ms);

int CtrlCCommand(int argc, char** argv) {
  std::string command = std::string("\"") + argv[3] + "\"";
  for (int i = 4; i < argc; ++i) command += std::string(" ") + argv[i];
  // A console of our own for the two of us, whatever this one was started with.
  FreeConsole();
  if (!AllocConsole()) return 3;
  // What the program writes goes to the log, so that its last words can be read.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE log = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 3;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = log;
  si.hStdError = log;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
  CloseHandle(log);
  if (!WaitFor("QORDW", nullptr, 30000)) {
    TerminateProcess(pi.hProcess, 9);
    return 2;
  }
  Sleep(300);
  SetConsoleCtrlHandler(nullptr, TRUE);  // not for us
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 9);
    std::printf("status none\n");
    return 2;
  }
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  std::printf("status 0x%lX\n", status);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "find-window" && argc == 3) return FindWindowCommand(std::strtoul(argv[2], nullptr, 10));
  if (command == "key" && argc == 4)
    return KeyCommand(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10))),
                      static_cast<UINT>(std::strtoul(argv[3], nullptr, 10)));
  if (command == "alt-key" && argc == 4)
    return AltKeyCommand(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10))),
                         static_cast<UINT>(std::strtoul(argv[3], nullptr, 10)));
  if (command == "mouse" && argc >= 4)
    return MouseCommand(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10))),
                        argc - 3, argv + 3);
  if (command == "box" && argc == 3) return BoxCommand(std::strtoul(argv[2], nullptr, 10));
  if (command == "caller" && argc >= 4) return CallerCommand(argc, argv);
  if (command == "ctrl-c" && argc >= 4) return CtrlCCommand(argc, argv);
  std::fprintf(stderr, "usage: win_helper find-window MS | key HWND VK | alt-key HWND VK | mouse HWND ACTION... | box MS | caller ANSWER PROGRAM [ARGS...] | ctrl-c LOG PROGRAM [ARGS...]\n");
  return 64;
}
