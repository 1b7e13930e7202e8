// The records and constants that winPlatform hands to Windows, laid out byte
// for byte as the 64-bit Windows structures they mirror. Written from the
// documented layouts; the static_asserts pin every size and offset so that
// the Linux build (same LP64 sizes for these fixed-width fields) checks the
// same layout that the Windows build relies on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::win {

// Every Windows handle is pointer-sized; 0 means none.
using handle = void*;

// BITMAPINFOHEADER, passed alone (no colour table) to GetDIBits.
struct bitmapInfoHeader {
  std::uint32_t Size = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint16_t Planes = 0;
  std::uint16_t BitCount = 0;
  std::uint32_t Compression = 0;
  std::uint32_t SizeImage = 0;
  std::int32_t XPelsPerMeter = 0;
  std::int32_t YPelsPerMeter = 0;
  std::uint32_t ClrUsed = 0;
  std::uint32_t ClrImportant = 0;
};
static_assert(sizeof(bitmapInfoHeader) == 40);
static_assert(offsetof(bitmapInfoHeader, Width) == 4);
static_assert(offsetof(bitmapInfoHeader, Height) == 8);
static_assert(offsetof(bitmapInfoHeader, Planes) == 12);
static_assert(offsetof(bitmapInfoHeader, BitCount) == 14);
static_assert(offsetof(bitmapInfoHeader, Compression) == 16);
static_assert(offsetof(bitmapInfoHeader, SizeImage) == 20);
static_assert(offsetof(bitmapInfoHeader, XPelsPerMeter) == 24);
static_assert(offsetof(bitmapInfoHeader, YPelsPerMeter) == 28);
static_assert(offsetof(bitmapInfoHeader, ClrUsed) == 32);
static_assert(offsetof(bitmapInfoHeader, ClrImportant) == 36);

// CURSORINFO.
struct cursorInfo {
  std::uint32_t Size = 0;
  std::uint32_t Flags = 0;
  handle Cursor = nullptr;
  std::int32_t X = 0;
  std::int32_t Y = 0;
};
static_assert(sizeof(cursorInfo) == 24);
static_assert(offsetof(cursorInfo, Flags) == 4);
static_assert(offsetof(cursorInfo, Cursor) == 8);
static_assert(offsetof(cursorInfo, X) == 16);
static_assert(offsetof(cursorInfo, Y) == 20);

// ICONINFO.
struct iconInfo {
  std::int32_t IsIcon = 0;
  std::uint32_t XHotspot = 0;
  std::uint32_t YHotspot = 0;
  handle Mask = nullptr;
  handle Color = nullptr;
};
static_assert(sizeof(iconInfo) == 32);
static_assert(offsetof(iconInfo, XHotspot) == 4);
static_assert(offsetof(iconInfo, YHotspot) == 8);
static_assert(offsetof(iconInfo, Mask) == 16);
static_assert(offsetof(iconInfo, Color) == 24);

// INPUT seen through its mouse part.
struct mouseInput {
  std::uint32_t Type = 0;
  std::uint32_t reserved = 0;
  std::int32_t Dx = 0;
  std::int32_t Dy = 0;
  std::uint32_t MouseData = 0;
  std::uint32_t Flags = 0;
  std::uint32_t Time = 0;
  std::uint32_t alignment = 0;
  std::uintptr_t ExtraInfo = 0;
};

// INPUT seen through its keyboard part, padded to the size of the whole union.
struct keybdInput {
  std::uint32_t Type = 0;
  std::uint32_t reserved = 0;
  std::uint16_t Vk = 0;
  std::uint16_t Scan = 0;
  std::uint32_t Flags = 0;
  std::uint32_t Time = 0;
  std::uint32_t alignment = 0;
  std::uintptr_t ExtraInfo = 0;
  std::uint64_t tail = 0;
};

// The size that every SendInput call passes.
inline constexpr std::int32_t inputSize = 40;

static_assert(sizeof(mouseInput) == inputSize);
static_assert(offsetof(mouseInput, Dx) == 8);
static_assert(offsetof(mouseInput, Dy) == 12);
static_assert(offsetof(mouseInput, MouseData) == 16);
static_assert(offsetof(mouseInput, Flags) == 20);
static_assert(offsetof(mouseInput, Time) == 24);
static_assert(offsetof(mouseInput, ExtraInfo) == 32);
static_assert(sizeof(keybdInput) == inputSize);
static_assert(offsetof(keybdInput, Vk) == 8);
static_assert(offsetof(keybdInput, Scan) == 10);
static_assert(offsetof(keybdInput, Flags) == 12);
static_assert(offsetof(keybdInput, Time) == 16);
static_assert(offsetof(keybdInput, ExtraInfo) == 24);

// Constants of the calls, by the names Windows gives them.
inline constexpr std::uint32_t inputMouse = 0;
inline constexpr std::uint32_t inputKeyboard = 1;

inline constexpr std::uint32_t mouseLeftDown = 0x0002;
inline constexpr std::uint32_t mouseLeftUp = 0x0004;
inline constexpr std::uint32_t mouseRightDown = 0x0008;
inline constexpr std::uint32_t mouseRightUp = 0x0010;
inline constexpr std::uint32_t mouseMiddleDown = 0x0020;
inline constexpr std::uint32_t mouseMiddleUp = 0x0040;
inline constexpr std::uint32_t mouseWheel = 0x0800;
inline constexpr std::uint32_t mouseHWheel = 0x1000;
inline constexpr std::int32_t wheelDelta = 120;

inline constexpr std::uint32_t keyExtended = 0x0001;
inline constexpr std::uint32_t keyUp = 0x0002;
inline constexpr std::uint32_t keyUnicode = 0x0004;
inline constexpr std::uint16_t vkTab = 9;
inline constexpr std::uint16_t vkReturn = 13;
inline constexpr std::uint32_t mapVkToVsc = 0;

inline constexpr std::int32_t smCxScreen = 0;
inline constexpr std::int32_t smCyScreen = 1;
inline constexpr std::uint32_t cursorShowing = 1;
inline constexpr std::uint32_t diNormal = 3;
inline constexpr std::uint32_t dibRgbColors = 0;
inline constexpr std::uint32_t biRgb = 0;
// SRCCOPY with CAPTUREBLT, so that layered windows are in the copy.
inline constexpr std::uint32_t srcCopyCaptureBlt = 0x40CC0020;

// Yes/No, warning icon, No preselected, system-modal, foreground, topmost.
inline constexpr std::uint32_t askStyle = 0x51134;
// OK, error icon, foreground, topmost; not system-modal.
inline constexpr std::uint32_t alertStyle = 0x50010;
inline constexpr std::int32_t idYes = 6;

// Waitable timers: a high-resolution one (Windows 10 1803 and later) keeps
// short waits short; due times are in 100 ns units, negative for relative.
inline constexpr std::uint32_t createWaitableTimerHighResolution = 0x2;
inline constexpr std::uint32_t timerAllAccess = 0x1F0003;
inline constexpr std::uint32_t waitInfinite = 0xFFFFFFFF;

// The per-monitor-aware version 2 DPI awareness context, a pseudo-handle.
inline constexpr std::intptr_t dpiPerMonitorAwareV2 = -4;

}  // namespace tolvane::win
