// Events of the SDL backend: SDL's events turned into plain records, the
// poll and the wait of the playback loop.
#include "platform/sdl/sdl_internal.h"

#include <algorithm>
#include <atomic>

#include "platform/platform.h"
#include "platform/posix/desktop/wake.h"

using namespace sdlbackend;

namespace sdlbackend {

std::deque<WindowEvent> g_pending;

void Queue(WindowEventType type, PlatformWindow* w) {
  WindowEvent e{};
  e.type = type;
  e.window = w;
  g_pending.push_back(e);
}

}  // namespace sdlbackend

namespace {


uint32_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>(key - SDLK_a + 'A');
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>(key);
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<uint32_t>(112 + (key - SDLK_F1));
  switch (key) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN: case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    default: return 0;
  }
}

void Translate(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_KEYDOWN: {
      PlatformWindow* w = FromSdl(ev.key.windowID);
      uint32_t vk = VirtualKey(ev.key.keysym.sym);
      if (!vk) return;
      WindowEvent e{};
      e.type = WINDOW_EVENT_KEY_DOWN;
      e.window = w;
      e.virtualKey = vk;
      e.shift = (ev.key.keysym.mod & KMOD_SHIFT) != 0;
      e.ctrl = (ev.key.keysym.mod & KMOD_CTRL) != 0;
      e.alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
      g_pending.push_back(e);
      // The keys whose characters the text events never carry: what the
      // desktop's key translation would make of them.
      if (e.alt) return;
      uint32_t ch = 0;
      if (vk == 8 || vk == 9 || vk == 13 || vk == 27) ch = vk;
      else if (e.ctrl && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
      if (ch) {
        WindowEvent c = e;
        c.type = WINDOW_EVENT_CHAR;
        c.character = ch;
        g_pending.push_back(c);
      }
      return;
    }
    case SDL_TEXTINPUT: {
      if (SDL_GetModState() & (KMOD_ALT | KMOD_CTRL)) return;
      PlatformWindow* w = FromSdl(ev.text.windowID);
      const unsigned char* t = reinterpret_cast<const unsigned char*>(ev.text.text);
      for (size_t i = 0; t[i];) {
        uint32_t cp;
        size_t n;
        if (t[i] < 0x80) { cp = t[i]; n = 1; }
        else if ((t[i] & 0xE0) == 0xC0 && t[i + 1]) { cp = (t[i] & 0x1Fu) << 6 | (t[i + 1] & 0x3Fu); n = 2; }
        else { cp = 0x100; n = 1; while (t[i + n] && (t[i + n] & 0xC0) == 0x80) ++n; }
        i += n;
        if (cp >= 0x100) continue;
        WindowEvent e{};
        e.type = WINDOW_EVENT_CHAR;
        e.window = w;
        e.character = cp;
        g_pending.push_back(e);
      }
      return;
    }
    case SDL_DROPFILE: {
      // A drop on no window of ours (windowID 0 on some desktops) is the player's all the same.
      if (!ev.drop.file) return;
      WindowEvent e{};
      e.type = WINDOW_EVENT_DROP;
      e.window = FromSdl(ev.drop.windowID);
      if (!e.window && !g_windows.empty()) e.window = g_windows.front();
      e.text = ev.drop.file;
      SDL_free(ev.drop.file);
      if (e.window) g_pending.push_back(std::move(e));
      return;
    }
    case SDL_MOUSEMOTION: {
      if (ev.motion.which == SDL_TOUCH_MOUSEID) return;
      // A window that opens, moves or is placed by its manager under a
      // resting pointer gets motion too; only a pointer that went somewhere
      // else on the screen has moved.
      static bool known = false;
      static int lastX = 0, lastY = 0;
      int gx = 0, gy = 0;
      SDL_GetGlobalMouseState(&gx, &gy);
      if (known && gx == lastX && gy == lastY) return;
      known = true;
      lastX = gx;
      lastY = gy;
      WindowEvent e{};
      e.type = WINDOW_EVENT_MOUSE_MOVE;
      e.window = FromSdl(ev.motion.windowID);
      e.x = ev.motion.x;
      e.y = ev.motion.y;
      e.gained = (ev.motion.state & SDL_BUTTON_LMASK) != 0;
      if (e.window) g_pending.push_back(std::move(e));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (ev.button.button != SDL_BUTTON_LEFT || ev.button.which == SDL_TOUCH_MOUSEID) return;
      WindowEvent e{};
      e.type = WINDOW_EVENT_MOUSE_BUTTON;
      e.window = FromSdl(ev.button.windowID);
      e.x = ev.button.x;
      e.y = ev.button.y;
      e.gained = ev.type == SDL_MOUSEBUTTONDOWN;
      e.clicks = ev.button.clicks;
      if (e.window) g_pending.push_back(std::move(e));
      return;
    }
    case SDL_MOUSEWHEEL: {
      WindowEvent e{};
      e.type = WINDOW_EVENT_WHEEL;
      e.window = FromSdl(ev.wheel.windowID);
      e.wheel = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
      int mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      e.x = mx;
      e.y = my;
      // Button and motion events come in the picture's pixels already.
      if (e.window && e.window->covering) {
        float lx = 0, ly = 0;
        SDL_RenderWindowToLogical(e.window->renderer, mx, my, &lx, &ly);
        e.x = static_cast<int32_t>(lx);
        e.y = static_cast<int32_t>(ly);
      }
      if (e.window && e.wheel) g_pending.push_back(std::move(e));
      return;
    }
    case SDL_WINDOWEVENT: {
      PlatformWindow* w = FromSdl(ev.window.windowID);
      if (!w) return;
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE: Queue(WINDOW_EVENT_CLOSE, w); break;
        case SDL_WINDOWEVENT_MOVED: {
          // Covering the screen moves it; the place it goes back to stays.
          if (w->covering) break;
          NoteOrigin(w, ev.window.data1, ev.window.data2);
          if (w->returnTries > 0 && static_cast<int32_t>(w->returnUntil - ClockMs()) > 0 &&
              (w->originX != w->backX || w->originY != w->backY)) {
            --w->returnTries;
            SDL_SetWindowPosition(w->sdl, w->backX, w->backY);
          }
          WindowEvent e{};
          e.type = WINDOW_EVENT_MOVED;
          e.window = w;
          e.x = w->originX;
          e.y = w->originY;
          g_pending.push_back(e);
          break;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST: {
          WindowEvent e{};
          e.type = WINDOW_EVENT_FOCUS;
          e.window = w;
          e.gained = ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          g_pending.push_back(e);
          break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
          PlatformSurfaceRefresh(w);
          Queue(WINDOW_EVENT_EXPOSED, w);
          break;
        case SDL_WINDOWEVENT_MINIMIZED: Queue(WINDOW_EVENT_MINIMISED, w); break;
        case SDL_WINDOWEVENT_RESTORED: Queue(WINDOW_EVENT_RESTORED, w); break;
        default: break;
      }
      return;
    }
    default: return;
  }
}

// The wait in SDL's event wait is ended by an event of our own.
std::atomic<bool> g_inEventWait{false};
std::atomic<uint32_t> g_wakeEventType{0};

}  // namespace

// ---- Events ----------------------------------------------------------------------
bool PlatformPollEvent(WindowEvent* event) {
  for (PlatformWindow* w : g_windows)
    if (w->live && SDL_GetTicks() - w->lastPresent >= 10) Present(w, 0, 0, w->width, w->height);
  if (g_pending.empty() && g_videoStarted) {
    SDL_Event ev;
    while (g_pending.empty() && SDL_PollEvent(&ev)) Translate(ev);
  }
  if (g_pending.empty()) return false;
  *event = g_pending.front();
  g_pending.pop_front();
  return true;
}

void PlatformWake() {
  PlatformWakeFromSignal();
  if (g_inEventWait.load()) {
    SDL_Event e;
    SDL_zero(e);
    e.type = g_wakeEventType.load();
    SDL_PushEvent(&e);
  }
}

void PlatformWaitEventMs(uint32_t ms) {
  // A live surface is refreshed by the event polls: wake for its next refresh.
  for (PlatformWindow* w : g_windows) {
    if (!w->live) continue;
    const uint32_t since = SDL_GetTicks() - w->lastPresent;
    ms = std::min(ms, since >= 10 ? 0u : 10 - since);
  }
  if (ms == 0 || !g_pending.empty()) return;
  if (!ClockIsRealTime()) {
    SleepMs(ms);
    return;
  }
  // SDL waits in the system only for these drivers; for the others its event
  // wait polls every millisecond, the very cost this wait is there to avoid.
  // Those have no input to wait for: the wake alone ends the sleep early.
  if (g_videoStarted && (g_driver == "x11" || g_driver == "wayland")) {
    if (g_wakeEventType.load() == 0) {
      const Uint32 type = SDL_RegisterEvents(1);
      g_wakeEventType.store(type == static_cast<Uint32>(-1) ? static_cast<Uint32>(SDL_USEREVENT) : type);
    }
    g_inEventWait.store(true);
    // A wake before this point left the flag; one after it sends the event.
    if (!WakePending()) SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
    g_inEventWait.store(false);
    WakeTake();
    return;
  }
  if (!WakeWaitMs(ms)) {
    SleepMs(ms);
    return;
  }
  WakeTake();
}
