#include "win/stand_in/stand_in_desktop.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "win/win_procs.h"

namespace tolvane::win {
namespace {

// The one live desktop, set by the constructor, cleared by the destructor and read by current(),
// all under activeMu.
standInDesktop* active = nullptr;
std::mutex activeMu;

// Only the addresses of these are used, as the handle of each library.
char user32Token, gdi32Token, kernel32Token, winmmToken;
// A fixed cursor handle that is never in objects_; nameOf names it "cursor".
void* const cursorHandle = reinterpret_cast<void*>(std::uintptr_t{0xC0C0});

// Lower-case hex with no padding, e.g. 255 gives "0xff".
std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

std::string narrow(const char16_t* s) {
  if (!s) return "null";
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

// memcpy reads a field at any offset without alignment or aliasing trouble.
template <class T>
T readAt(const std::uint8_t* rec, std::size_t offset) {
  T v;
  std::memcpy(&v, rec + offset, sizeof v);
  return v;
}

// One INPUT record as Windows reads it: the fields by offset, and "!dirty"
// when a byte that carries nothing here is not 0.
std::string describeInput(const std::uint8_t* rec) {
  // For a mouse record the output is the word at 20 in hex, then the word at 16 as signed, e.g.
  // 0x1 and 0xFFFFFF88 give "mouse 0x1 -120".
  const auto type = readAt<std::uint32_t>(rec, 0);
  std::vector<std::pair<std::size_t, std::size_t>> used;  // offset, length
  std::string out;
  if (type == inputMouse) {
    out = "mouse " + hex(readAt<std::uint32_t>(rec, 20)) + " " +
          std::to_string(static_cast<std::int32_t>(readAt<std::uint32_t>(rec, 16)));
    used = {{0, 4}, {16, 4}, {20, 4}};
  } else if (type == inputKeyboard) {
    out = "key " + std::to_string(readAt<std::uint16_t>(rec, 8)) + " " +
          hex(readAt<std::uint16_t>(rec, 10)) + " " + hex(readAt<std::uint32_t>(rec, 12));
    used = {{0, 4}, {8, 2}, {10, 2}, {12, 4}};
  } else {
    // Records of other types are named by number and get no dirty check.
    return "type " + std::to_string(type);
  }
  // Every byte outside the used ranges must be 0; for mouse records bytes 8 to 15 count as unused
  // too, so any value there shows as dirty.
  for (std::size_t i = 0; i < static_cast<std::size_t>(inputSize); ++i) {
    bool isUsed = false;
    for (auto [at, len] : used) isUsed = isUsed || (i >= at && i < at + len);
    if (!isUsed && rec[i] != 0) return out + " !dirty";
  }
  return out;
}

}  // namespace

// ---- the procedures, as the stand-in's model of Windows ----
struct standInDesktop::procs {
  // The context handle is logged as a plain integer.
  static std::int32_t TOLVANE_WINAPI SetProcessDpiAwarenessContext(handle context) {
    current().log("SetProcessDpiAwarenessContext(" +
                  std::to_string(reinterpret_cast<std::intptr_t>(context)) + ")");
    return 1;
  }
  static std::int32_t TOLVANE_WINAPI SetProcessDPIAware() {
    current().log("SetProcessDPIAware()");
    return 1;
  }
  static std::int32_t TOLVANE_WINAPI SetConsoleTitleW(wtext title) {
    current().log("SetConsoleTitleW(" + narrow(title) + ")");
    return 1;
  }
  // A null text or caption stays nullopt, so tests can tell null from an empty string.
  static std::int32_t box(bool timed, wtext text, wtext caption, std::uint32_t style,
                          std::uint16_t language, std::uint32_t ms) {
    standInDesktop& d = current();
    messageBox b{timed, std::nullopt, std::nullopt, style, language, ms};
    if (text) b.text = text;
    if (caption) b.caption = caption;
    std::lock_guard lock(d.mu_);
    // Pushed directly because mu_ is already held here, and log would lock mu_ again.
    d.calls_.push_back(timed ? "MessageBoxTimeoutW" : "MessageBoxW");
    d.boxes_.push_back(std::move(b));
    // Every box returns the value set by answerBoxes.
    return d.boxResult_;
  }
  static std::int32_t TOLVANE_WINAPI MessageBoxTimeoutW(handle owner, wtext text, wtext caption,
                                                        std::uint32_t style, std::uint16_t language,
                                                        std::uint32_t ms) {
    // Logged before box takes the lock, because log locks mu_ itself.
    if (owner) current().log("MessageBoxTimeoutW with an owner");
    return box(true, text, caption, style, language, ms);
  }
  static std::int32_t TOLVANE_WINAPI MessageBoxW(handle owner, wtext text, wtext caption,
                                                 std::uint32_t style) {
    if (owner) current().log("MessageBoxW with an owner");
    return box(false, text, caption, style, 0, 0);
  }
  static std::int32_t TOLVANE_WINAPI GetSystemMetrics(std::int32_t index) {
    standInDesktop& d = current();
    // Logged before the lock for the same reason; only the screen width and height indices return
    // nonzero.
    d.log("GetSystemMetrics(" + std::to_string(index) + ")");
    std::lock_guard lock(d.mu_);
    return index == smCxScreen ? d.screenW_ : index == smCyScreen ? d.screenH_ : 0;
  }
  static handle TOLVANE_WINAPI GetDC(handle window) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    // Only the whole-screen DC of a null window is handed out, unless failGetDC is set.
    if (window || d.failGetDC_) {
      d.calls_.push_back("GetDC(" + d.nameOf(window) + ") failed");
      return nullptr;
    }
    // Counts each GetDC made while another screen DC is still held, e.g. GetDC, GetDC, ReleaseDC
    // leaves overlaps 1 and one DC held.
    if (d.heldScreens_ > 0) ++d.overlaps_;
    ++d.heldScreens_;
    void* h = d.makeObject(object::screenDC, "screenDC");
    d.calls_.push_back("GetDC(0)");
    return h;
  }
  static std::int32_t TOLVANE_WINAPI ReleaseDC(handle window, handle dc) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("ReleaseDC(" + d.nameOf(window) + ", " + d.nameOf(dc) + ")");
    auto it = d.objects_.find(dc);
    // Logged before the check; only a live screen DC released with a null window succeeds and
    // lowers the held count.
    if (window || it == d.objects_.end() || it->second.k != object::screenDC) return 0;
    d.objects_.erase(it);
    --d.heldScreens_;
    return 1;
  }
  static std::int32_t TOLVANE_WINAPI GetCursorInfo(cursorInfo* info) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    // The size field comes first; only 24 is accepted, the layout with an 8-byte handle at 8 and x
    // and y at 16 and 20.
    std::uint32_t size = readAt<std::uint32_t>(reinterpret_cast<std::uint8_t*>(info), 0);
    d.calls_.push_back("GetCursorInfo(" + std::to_string(size) + ")");
    // On refusal the structure is left untouched.
    if (size != 24 || !d.cursor_.infoOk) return 0;
    // Filled by offset, as Windows fills the structure it knows.
    auto* raw = reinterpret_cast<std::uint8_t*>(info);
    void* h = d.cursor_.hasHandle ? cursorHandle : nullptr;
    std::memcpy(raw + 4, &d.cursor_.flags, 4);
    std::memcpy(raw + 8, &h, 8);
    std::memcpy(raw + 16, &d.cursor_.x, 4);
    std::memcpy(raw + 20, &d.cursor_.y, 4);
    return 1;
  }
  static std::int32_t TOLVANE_WINAPI GetIconInfo(handle icon, iconInfo* info) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("GetIconInfo(" + d.nameOf(icon) + ")");
    if (icon != cursorHandle || !d.cursor_.iconOk) return 0;
    auto* raw = reinterpret_cast<std::uint8_t*>(info);
    const std::int32_t isIcon = 0;
    // Each call makes new bitmaps, which stay in liveObjects until the caller deletes them.
    void* mask = d.cursor_.maskBitmap ? d.makeObject(object::bitmap, "cursorMask") : nullptr;
    void* color = d.cursor_.colorBitmap ? d.makeObject(object::bitmap, "cursorColor") : nullptr;
    std::memcpy(raw + 0, &isIcon, 4);
    std::memcpy(raw + 4, &d.cursor_.hotX, 4);
    std::memcpy(raw + 8, &d.cursor_.hotY, 4);
    // Bytes 12 to 15 are left as the caller had them; the mask and color handles go at 16 and 24.
    std::memcpy(raw + 16, &mask, 8);
    std::memcpy(raw + 24, &color, 8);
    return 1;
  }
  // Paints a 2x2 block of cursorColor at x, y into the bitmap selected in dc; the size, step,
  // brush and flags are only logged.
  static std::int32_t TOLVANE_WINAPI DrawIconEx(handle dc, std::int32_t x, std::int32_t y,
                                                handle icon, std::int32_t cx, std::int32_t cy,
                                                std::uint32_t step, handle brush,
                                                std::uint32_t flags) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("DrawIconEx(" + d.nameOf(dc) + ", " + std::to_string(x) + ", " +
                       std::to_string(y) + ", " + d.nameOf(icon) + ", " + std::to_string(cx) +
                       ", " + std::to_string(cy) + ", " + std::to_string(step) + ", " +
                       d.nameOf(brush) + ", " + std::to_string(flags) + ")");
    auto it = d.objects_.find(dc);
    if (it == d.objects_.end() || it->second.k != object::memoryDC) return 0;
    object& bmp = d.objects_.at(it->second.selected);
    // Pixels outside the bitmap are skipped, e.g. x of -1 and y of 0 paint only column 0, rows 0
    // and 1.
    for (std::int32_t dy = 0; dy < 2; ++dy) {
      for (std::int32_t dx = 0; dx < 2; ++dx) {
        const std::int64_t px = std::int64_t{x} + dx, py = std::int64_t{y} + dy;
        if (px >= 0 && py >= 0 && px < bmp.w && py < bmp.h)
          bmp.pixels[py * bmp.w + px] = cursorColor;
      }
    }
    return 1;
  }
  static handle TOLVANE_WINAPI CreateCompatibleDC(handle dc) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    void* h = d.makeObject(object::memoryDC, "memDC");
    // A new memory DC starts with the 1x1 stock bitmap selected, as GDI does.
    d.objects_.at(h).selected = d.stockBitmap_;
    d.calls_.push_back("CreateCompatibleDC(" + d.nameOf(dc) + ") = " + d.nameOf(h));
    return h;
  }
  static handle TOLVANE_WINAPI CreateCompatibleBitmap(handle dc, std::int32_t w, std::int32_t h) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    void* b = d.makeObject(object::bitmap, "bitmap");
    object& o = d.objects_.at(b);
    o.w = w;
    o.h = h;
    // The pixel count is computed in size_t; every pixel starts at 0.
    o.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    d.calls_.push_back("CreateCompatibleBitmap(" + d.nameOf(dc) + ", " + std::to_string(w) + ", " +
                       std::to_string(h) + ") = " + d.nameOf(b));
    return b;
  }
  // Returns the previously selected bitmap, or null when dc is not a memory DC, obj is not a
  // bitmap, or obj is selected into another DC.
  static handle TOLVANE_WINAPI SelectObject(handle dc, handle obj) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("SelectObject(" + d.nameOf(dc) + ", " + d.nameOf(obj) + ")");
    auto it = d.objects_.find(dc);
    auto bt = d.objects_.find(obj);
    if (it == d.objects_.end() || it->second.k != object::memoryDC || bt == d.objects_.end() ||
        bt->second.k != object::bitmap) {
      return nullptr;
    }
    // A bitmap is selected into one context at a time.
    for (auto& [h, o] : d.objects_) {
      // Selecting obj again into the DC that already holds it is allowed.
      if (h != dc && o.k == object::memoryDC && o.selected == obj) return nullptr;
    }
    void* previous = it->second.selected;
    it->second.selected = obj;
    return previous;
  }
  // Copies screen pixels into the bitmap selected in dst; rop is only logged.
  static std::int32_t TOLVANE_WINAPI BitBlt(handle dst, std::int32_t x, std::int32_t y,
                                            std::int32_t w, std::int32_t h, handle src,
                                            std::int32_t sx, std::int32_t sy, std::uint32_t rop) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("BitBlt(" + d.nameOf(dst) + ", " + std::to_string(x) + ", " +
                       std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) +
                       ", " + d.nameOf(src) + ", " + std::to_string(sx) + ", " +
                       std::to_string(sy) + ", " + hex(rop) + ")");
    if (d.failBitBlt_) return 0;
    auto dt = d.objects_.find(dst);
    auto st = d.objects_.find(src);
    // The source must be a screen DC and the destination a memory DC.
    if (dt == d.objects_.end() || dt->second.k != object::memoryDC || st == d.objects_.end() ||
        st->second.k != object::screenDC) {
      return 0;
    }
    object& bmp = d.objects_.at(dt->second.selected);
    for (std::int32_t row = 0; row < h; ++row) {
      for (std::int32_t col = 0; col < w; ++col) {
        const std::int32_t tx = x + col, ty = y + row, fx = sx + col, fy = sy + row;
        // Pixels that land outside the bitmap are skipped, and sources off the screen read as 0;
        // e.g. on a 4-pixel-wide screen with sx 3 and w 2, the second column is 0.
        if (tx < 0 || ty < 0 || tx >= bmp.w || ty >= bmp.h) continue;
        const bool onScreen = fx >= 0 && fy >= 0 && fx < d.screenW_ && fy < d.screenH_;
        bmp.pixels[ty * bmp.w + tx] = onScreen ? screenPixel(fx, fy) : 0;
      }
    }
    return 1;
  }
  // Reads the header by offset; bytes 20 to 39 that are not all 0 only add "!dirty" to the log and
  // do not fail the call.
  static std::int32_t TOLVANE_WINAPI GetDIBits(handle dc, handle bitmap, std::uint32_t start,
                                               std::uint32_t lines, void* bits,
                                               bitmapInfoHeader* info, std::uint32_t usage) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(info);
    const auto size = readAt<std::uint32_t>(raw, 0);
    const auto width = readAt<std::int32_t>(raw, 4);
    const auto height = readAt<std::int32_t>(raw, 8);
    const auto planes = readAt<std::uint16_t>(raw, 12);
    const auto bitCount = readAt<std::uint16_t>(raw, 14);
    const auto compression = readAt<std::uint32_t>(raw, 16);
    bool restZero = true;
    for (std::size_t i = 20; i < 40; ++i) restZero = restZero && raw[i] == 0;
    d.calls_.push_back("GetDIBits(" + d.nameOf(dc) + ", " + d.nameOf(bitmap) + ", " +
                       std::to_string(start) + ", " + std::to_string(lines) + ", header " +
                       std::to_string(size) + " " + std::to_string(width) + "x" +
                       std::to_string(height) + " " + std::to_string(planes) + " " +
                       std::to_string(bitCount) + " " + std::to_string(compression) +
                       (restZero ? "" : " !dirty") + ", " + std::to_string(usage) + ")");
    if (d.failGetDIBits_) return 0;
    auto bt = d.objects_.find(bitmap);
    if (bt == d.objects_.end() || bt->second.k != object::bitmap) return 0;
    // GDI does not read out a bitmap that is still selected into a context.
    for (auto& [h, o] : d.objects_) {
      if (o.k == object::memoryDC && o.selected == bitmap) return 0;
    }
    const object& bmp = bt->second;
    // Accepts only a 40-byte header, 1 plane, 32 bits, biRgb, the bitmap's width, its height or
    // its negation, and start plus lines within the height.
    if (size != 40 || planes != 1 || bitCount != 32 || compression != biRgb || width != bmp.w ||
        (height != bmp.h && height != -bmp.h) ||
        start + lines > static_cast<std::uint32_t>(bmp.h)) {
      return 0;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::uint32_t i = 0; i < lines; ++i) {
      // Positive heights are bottom-up: the first row out is the last row.
      const std::int32_t row = height < 0 ? static_cast<std::int32_t>(start + i)
                                          : bmp.h - 1 - static_cast<std::int32_t>(start + i);
      for (std::int32_t col = 0; col < bmp.w; ++col) {
        const std::uint32_t p = bmp.pixels[row * bmp.w + col];
        std::uint8_t* o = out + (static_cast<std::size_t>(i) * bmp.w + col) * 4;
        // A pixel 0x00RRGGBB is written as the bytes B, G, R, 0.
        o[0] = p & 0xFF;
        o[1] = (p >> 8) & 0xFF;
        o[2] = (p >> 16) & 0xFF;
        o[3] = 0;
      }
    }
    // Success returns the number of lines copied.
    return static_cast<std::int32_t>(lines);
  }
  static std::int32_t TOLVANE_WINAPI DeleteObject(handle obj) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    auto it = d.objects_.find(obj);
    // Only bitmaps other than the stock one can be deleted; each refusal is logged with its
    // reason.
    if (it == d.objects_.end() || it->second.k != object::bitmap || obj == d.stockBitmap_) {
      d.calls_.push_back("DeleteObject(" + d.nameOf(obj) + ") refused");
      return 0;
    }
    for (auto& [h, o] : d.objects_) {
      if (o.k == object::memoryDC && o.selected == obj) {
        d.calls_.push_back("DeleteObject(" + d.nameOf(obj) + ") refused: selected");
        return 0;
      }
    }
    d.calls_.push_back("DeleteObject(" + d.nameOf(obj) + ")");
    d.objects_.erase(it);
    return 1;
  }
  static std::int32_t TOLVANE_WINAPI DeleteDC(handle dc) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("DeleteDC(" + d.nameOf(dc) + ")");
    auto it = d.objects_.find(dc);
    // Only memory DCs are deleted; a bitmap selected into the deleted DC counts as unselected
    // afterwards, since every check scans live DCs only.
    if (it == d.objects_.end() || it->second.k != object::memoryDC) return 0;
    d.objects_.erase(it);
    return 1;
  }
  static std::int32_t TOLVANE_WINAPI SetCursorPos(std::int32_t x, std::int32_t y) {
    current().log("SetCursorPos(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    return 1;
  }
  static std::uint32_t TOLVANE_WINAPI SendInput(std::uint32_t count, void* inputs,
                                                std::int32_t size) {
    std::string line = "SendInput(" + std::to_string(count) + ", " + std::to_string(size) + "):";
    // Records are decoded only when size matches inputSize; otherwise 0 is returned, as for a
    // refusal.
    if (size == inputSize) {
      const auto* rec = static_cast<const std::uint8_t*>(inputs);
      for (std::uint32_t i = 0; i < count; ++i) {
        // Records lie inputSize bytes apart.
        line += (i ? "; " : " ") + describeInput(rec + static_cast<std::size_t>(i) * inputSize);
      }
    }
    current().log(line);
    return size == inputSize ? count : 0;
  }
  static std::uint32_t TOLVANE_WINAPI MapVirtualKeyW(std::uint32_t code, std::uint32_t mapType) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    // Any other map type returns 0xBAD, which differs from the 0 of a key with no scan code set.
    if (mapType != mapVkToVsc) return 0xBAD;
    // The code is cut to 16 bits before lookup in the table filled by setScanCode.
    auto it = d.scans_.find(static_cast<std::uint16_t>(code));
    return it == d.scans_.end() ? 0 : it->second;
  }
  static handle TOLVANE_WINAPI CreateWaitableTimerExW(void* security, wtext name,
                                                      std::uint32_t flags, std::uint32_t access) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    std::string line = "CreateWaitableTimerExW(" + std::string(security ? "security" : "0") + ", " +
                       narrow(name) + ", " + hex(flags) + ", " + hex(access) + ")";
    // Refused only when refusal is on and the flags ask for high resolution.
    if (d.refuseHighResolution_ && (flags & createWaitableTimerHighResolution)) {
      d.calls_.push_back(line + " refused");
      return nullptr;
    }
    void* h = d.makeObject(object::timer, "timer");
    d.calls_.push_back(line + " = " + d.nameOf(h));
    return h;
  }
  static std::int32_t TOLVANE_WINAPI SetWaitableTimer(handle timer, const std::int64_t* due,
                                                      std::int32_t period, void* completion,
                                                      void* arg, std::int32_t resume) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("SetWaitableTimer(" + d.nameOf(timer) + ", " +
                       (due ? std::to_string(*due) : "null") + ", " + std::to_string(period) +
                       ", " + (completion ? "routine" : "0") + ", " + (arg ? "arg" : "0") + ", " +
                       std::to_string(resume) + ")");
    auto it = d.objects_.find(timer);
    // Succeeds for a live timer with a non-null due time; nothing is scheduled.
    return it != d.objects_.end() && it->second.k == object::timer && due != nullptr;
  }
  static std::uint32_t TOLVANE_WINAPI WaitForSingleObject(handle object, std::uint32_t ms) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    // Logged in hex, so INFINITE shows as 0xffffffff; the result is 0 for any handle, even an
    // unknown one.
    d.calls_.push_back("WaitForSingleObject(" + d.nameOf(object) + ", " + hex(ms) + ")");
    return 0;  // WAIT_OBJECT_0: the stand-in's timers are due at once
  }
  static std::int32_t TOLVANE_WINAPI CloseHandle(handle object) {
    standInDesktop& d = current();
    std::lock_guard lock(d.mu_);
    d.calls_.push_back("CloseHandle(" + d.nameOf(object) + ")");
    auto it = d.objects_.find(object);
    // Only timers are closed here.
    if (it == d.objects_.end() || it->second.k != object::timer) return 0;
    d.objects_.erase(it);
    return 1;
  }
  static void TOLVANE_WINAPI Sleep(std::uint32_t ms) {
    // Returns at once; only the length is logged.
    current().log("Sleep(" + std::to_string(ms) + ")");
  }
  static std::uint32_t TOLVANE_WINAPI timeBeginPeriod(std::uint32_t ms) {
    current().log("timeBeginPeriod(" + std::to_string(ms) + ")");
    // 0 is the no-error result, for either period call.
    return 0;
  }
  static std::uint32_t TOLVANE_WINAPI timeEndPeriod(std::uint32_t ms) {
    current().log("timeEndPeriod(" + std::to_string(ms) + ")");
    return 0;
  }
};

namespace {

// One entry of findProc's table: procedure name, DLL file and function.
struct exported {
  const char* name;
  const char* file;
  void* fn;
};

#define TOLVANE_STANDIN_EXPORT(name, lib, opt, ret, params) \
  {#name, #lib ".dll",                                      \
   reinterpret_cast<void*>(static_cast<name##Fn>(&standInDesktop::procs::name))},

}  // namespace

standInDesktop::standInDesktop() {
  std::lock_guard lock(activeMu);
  // assert checks only in builds without NDEBUG.
  assert(!active && "one stand-in desktop at a time");
  active = this;
  stockBitmap_ = makeObject(object::bitmap, "stockBitmap");
  // Renamed to "stock"; liveObjects leaves it out.
  objects_.at(stockBitmap_).name = "stock";
  objects_.at(stockBitmap_).w = objects_.at(stockBitmap_).h = 1;
  objects_.at(stockBitmap_).pixels.assign(1, 0);
}

standInDesktop::~standInDesktop() {
  std::lock_guard lock(activeMu);
  // Procedures called after this hit current()'s assert.
  active = nullptr;
}

standInDesktop& standInDesktop::current() {
  std::lock_guard lock(activeMu);
  assert(active && "no stand-in desktop");
  // The reference is returned after activeMu is released, so the desktop must outlive every call
  // that uses it.
  return *active;
}

void* standInDesktop::openLibrary(const char* file) {
  std::lock_guard lock(mu_);
  // Every attempt counts, including refused and unknown files.
  ++opens_[file];
  if (removedLibraries_.count(file)) return nullptr;
  const std::string f = file;
  if (f == "user32.dll") return &user32Token;
  if (f == "gdi32.dll") return &gdi32Token;
  if (f == "kernel32.dll") return &kernel32Token;
  if (f == "winmm.dll") return &winmmToken;
  return nullptr;
}

void* standInDesktop::findProc(void* lib, const char* name) {
  // The stand-in's own list of where each procedure lives.
  static const exported table[] = {TOLVANE_WIN_PROCS(TOLVANE_STANDIN_EXPORT)};
  std::lock_guard lock(mu_);
  // Counted before the removal check, so removed procedures still show their lookups.
  ++lookups_[name];
  if (removedProcs_.count(name)) return nullptr;
  for (const exported& e : table) {
    if (std::strcmp(e.name, name) != 0) continue;
    const std::string f = e.file;
    // Any file other than user32, gdi32 or winmm is taken as kernel32.
    void* expected = f == "user32.dll"  ? &user32Token
                     : f == "gdi32.dll" ? &gdi32Token
                     : f == "winmm.dll" ? &winmmToken
                                        : &kernel32Token;
    // A known name asked for through another library's token gives null, e.g. a gdi32 procedure
    // looked up with user32's token.
    return lib == expected ? e.fn : nullptr;
  }
  return nullptr;
}

void standInDesktop::removeLibrary(const std::string& file) {
  std::lock_guard lock(mu_);
  removedLibraries_.insert(file);
}
void standInDesktop::removeProc(const std::string& name) {
  std::lock_guard lock(mu_);
  removedProcs_.insert(name);
}
// Used by BitBlt's bounds and by GetSystemMetrics.
void standInDesktop::setScreen(std::int32_t w, std::int32_t h) {
  std::lock_guard lock(mu_);
  screenW_ = w;
  screenH_ = h;
}
void standInDesktop::setCursor(cursorScript c) {
  std::lock_guard lock(mu_);
  cursor_ = c;
}
void standInDesktop::failGetDC(bool on) {
  std::lock_guard lock(mu_);
  failGetDC_ = on;
}
void standInDesktop::failBitBlt(bool on) {
  std::lock_guard lock(mu_);
  failBitBlt_ = on;
}
void standInDesktop::failGetDIBits(bool on) {
  std::lock_guard lock(mu_);
  failGetDIBits_ = on;
}
void standInDesktop::refuseHighResolutionTimers(bool on) {
  std::lock_guard lock(mu_);
  refuseHighResolution_ = on;
}
void standInDesktop::answerBoxes(std::int32_t result) {
  std::lock_guard lock(mu_);
  boxResult_ = result;
}
void standInDesktop::setScanCode(std::uint16_t vk, std::uint32_t scan) {
  std::lock_guard lock(mu_);
  scans_[vk] = scan;
}
// Lets a test put its own marker lines among the calls.
void standInDesktop::note(const std::string& line) { log(line); }

// Red, green and blue each come from a different mix of x and y, e.g. (1, 2) gives 13, 23 and 32,
// that is 0x0D1720.
std::uint32_t standInDesktop::screenPixel(std::int32_t x, std::int32_t y) {
  // Distinct in every channel, so swapped channels or rows show.
  return ((x * 7 + y * 3) & 0xFF) << 16 | ((x + 11 * y) & 0xFF) << 8 |
         ((5 * x + y * 13 + 1) & 0xFF);
}

std::vector<std::string> standInDesktop::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
// The call and box records are cleared; library, lookup and object counts stay.
void standInDesktop::clearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
  boxes_.clear();
}
std::vector<standInDesktop::messageBox> standInDesktop::boxes() const {
  std::lock_guard lock(mu_);
  return boxes_;
}
int standInDesktop::libraryOpens(const std::string& file) const {
  std::lock_guard lock(mu_);
  auto it = opens_.find(file);
  return it == opens_.end() ? 0 : it->second;
}
int standInDesktop::procLookups(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = lookups_.find(name);
  return it == lookups_.end() ? 0 : it->second;
}
// Screen DCs are left out (heldScreenDCs counts them), as is the stock bitmap; names are unique
// because each carries its id.
std::set<std::string> standInDesktop::liveObjects() const {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  for (auto& [h, o] : objects_) {
    if (o.k != object::screenDC && h != stockBitmap_) out.insert(o.name);
  }
  return out;
}
int standInDesktop::heldScreenDCs() const {
  std::lock_guard lock(mu_);
  return heldScreens_;
}
int standInDesktop::overlappingCaptures() const {
  std::lock_guard lock(mu_);
  return overlaps_;
}

// The caller must hold mu_, except in the constructor; handles are 16 apart from 0x10000 and never
// reused, since nextId_ only grows.
void* standInDesktop::makeObject(object::kind k, const std::string& prefix) {
  const int id = nextId_++;
  void* h = reinterpret_cast<void*>(std::uintptr_t{0x10000} + static_cast<std::uintptr_t>(id) * 16);
  object o;
  o.k = k;
  o.name = prefix + std::to_string(id);
  objects_.emplace(h, std::move(o));
  return h;
}

// The caller must hold mu_; a null handle is "0", and a handle not live, such as a deleted one, is
// "unknown".
std::string standInDesktop::nameOf(void* h) const {
  if (!h) return "0";
  if (h == cursorHandle) return "cursor";
  auto it = objects_.find(h);
  return it == objects_.end() ? "unknown" : it->second.name;
}

// Takes mu_ itself, so it must not be called while mu_ is held.
void standInDesktop::log(std::string line) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(line));
}

}  // namespace tolvane::win
