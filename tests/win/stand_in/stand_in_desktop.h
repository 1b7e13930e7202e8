// A recording stand-in for the Windows procedures of win/win_procs.h, so that winPlatform's
// logic runs on Linux. It is its own small model of what Windows does with
// each call: a screen of known pixels, GDI device contexts and bitmaps that
// must be selected, released and deleted as GDI requires, a cursor, message
// boxes that answer as scripted, and an input stream that keeps every record
// as raw bytes. It is also the loader that hands the procedures out by name.
//
// The procedures are plain functions, as Windows's are, so they reach the
// stand-in through a process-wide pointer: one standInDesktop at a time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win/system_loader.h"
#include "win/win_records.h"

namespace tolvane::win {

class standInDesktop final : public systemLoader {
 public:
  struct messageBox {
    bool timed = false;
    std::optional<std::u16string> text;     // nullopt for a null pointer
    std::optional<std::u16string> caption;  // nullopt for a null pointer
    std::uint32_t style = 0;
    std::uint16_t language = 0;
    std::uint32_t milliseconds = 0;
  };
  struct cursorScript {
    bool infoOk = true;
    std::uint32_t flags = cursorShowing;
    bool hasHandle = true;
    std::int32_t x = 0, y = 0;
    bool iconOk = true;
    std::uint32_t hotX = 0, hotY = 0;
    bool maskBitmap = true, colorBitmap = true;
  };
  // The colour that DrawIconEx paints: a 2 x 2 block whose top-left pixel is
  // the point it was given.
  static constexpr std::uint32_t cursorColor = 0xFF00FF;

  standInDesktop();
  ~standInDesktop() override;
  standInDesktop(const standInDesktop&) = delete;
  standInDesktop& operator=(const standInDesktop&) = delete;

  // ---- systemLoader ----
  void* openLibrary(const char* file) override;
  void* findProc(void* lib, const char* name) override;

  // ---- scripting ----
  void removeLibrary(const std::string& file);
  void removeProc(const std::string& name);
  // A screen of w x h whose pixels are screenPixel(x, y).
  void setScreen(std::int32_t w, std::int32_t h);
  void setCursor(cursorScript c);
  void failGetDC(bool on);
  void failBitBlt(bool on);
  void failGetDIBits(bool on);
  void answerBoxes(std::int32_t result);
  // CreateWaitableTimerExW refuses the high-resolution flag, as Windows
  // before 10 (1803) does.
  void refuseHighResolutionTimers(bool on);
  // A scan code for MapVirtualKeyW to give for vk (all 32 bits of it).
  void setScanCode(std::uint16_t vk, std::uint32_t scan);
  // Adds a line to the call log (tests put their pauses there).
  void note(const std::string& line);

  // The pixel (x, y) of the screen as 0x00RRGGBB.
  static std::uint32_t screenPixel(std::int32_t x, std::int32_t y);

  // ---- what happened ----
  // Every call in order, e.g. "SelectObject(memDC2, bitmap3)" or
  // "SendInput(2, 40): key 0 0xe9 0x4; key 0 0xe9 0x6".
  std::vector<std::string> calls() const;
  void clearCalls();
  std::vector<messageBox> boxes() const;
  int libraryOpens(const std::string& file) const;
  int procLookups(const std::string& name) const;
  // Memory contexts, bitmaps and timers made and not deleted or closed, by name.
  std::set<std::string> liveObjects() const;
  // Screen contexts got and not released.
  int heldScreenDCs() const;
  // How often a screen context was got while another was still held.
  int overlappingCaptures() const;

  // The procedures; public so that the loader table can name them.
  struct procs;

 private:
  struct object {
    enum kind { screenDC, memoryDC, bitmap, timer } k;
    std::string name;
    std::int32_t w = 0, h = 0;
    std::vector<std::uint32_t> pixels;  // bitmaps only
    void* selected = nullptr;           // memory contexts only
  };

  static standInDesktop& current();
  void* makeObject(object::kind k, const std::string& prefix);
  std::string nameOf(void* h) const;
  void log(std::string line);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<messageBox> boxes_;
  std::set<std::string> removedLibraries_, removedProcs_;
  std::map<std::string, int> opens_, lookups_;
  std::int32_t screenW_ = 0, screenH_ = 0;
  cursorScript cursor_;
  bool failGetDC_ = false, failBitBlt_ = false, failGetDIBits_ = false;
  std::int32_t boxResult_ = 0;
  bool refuseHighResolution_ = false;
  std::map<std::uint16_t, std::uint32_t> scans_;
  std::map<void*, object> objects_;
  int nextId_ = 1;
  int heldScreens_ = 0;
  int overlaps_ = 0;
  void* stockBitmap_ = nullptr;
};

}  // namespace tolvane::win
