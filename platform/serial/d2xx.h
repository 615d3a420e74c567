// The USB-serial adapter library: the twelve operations through which the program lists its adapters,
// opens one, sets its serial parameters and exchanges bytes with the converter behind it, and one more of
// this library's own (FT_ReadUntil: a read that ends at a console's prompt).
//
// Every operation gives an FT_STATUS: FT_OK (0) is success, anything else a failure, and most failures
// of the system's calls are FT_IO_ERROR; the system's own error behind a failure is FT_LastSystemError's,
// so that a message can name its cause (a port without permission, one that another program holds, an
// adapter pulled out) without the status convention changing. Handles are never reused: a closed or unknown
// handle fails every call and touches nothing. The adapters are USB serial ports of vendor 0x0403 found on
// the system, followed by the ones published in the environment variable KT4_SERIAL_ADAPTERS (see README).
//
// Threads: the calls may come from any thread, and the calls on one handle are serialised; a handle
// belongs to one link and so to one thread at a time, and two handles never wait for each other. The
// device-info list is one snapshot for the whole process: FT_CreateDeviceInfoList replaces it, and
// FT_GetDeviceInfoList and FT_Open read it (under a lock). Indices name the adapters of the snapshot,
// so workers that open by index in parallel need it to stay as it is: build it once, before they start
// (kt4ctl lists the adapters on its main thread, then starts one worker per adapter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using FT_STATUS = std::uint32_t;
using FT_HANDLE = std::uint64_t;  // 0 is no adapter

inline constexpr FT_STATUS FT_OK = 0;
// The failures this library reports; callers only compare with FT_OK.
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

// FT_SetDataCharacteristics codes.
inline constexpr std::uint8_t FT_BITS_8 = 8;
inline constexpr std::uint8_t FT_STOP_BITS_1 = 0;
inline constexpr std::uint8_t FT_STOP_BITS_2 = 2;
inline constexpr std::uint8_t FT_PARITY_NONE = 0;
inline constexpr std::uint8_t FT_PARITY_ODD = 1;
inline constexpr std::uint8_t FT_PARITY_EVEN = 2;

// FT_Purge mask bits.
inline constexpr std::uint32_t FT_PURGE_RX = 1;
inline constexpr std::uint32_t FT_PURGE_TX = 2;

// One adapter of the device-info list: 100 bytes.
struct FT_DEVICE_LIST_INFO_NODE {
  std::uint32_t ID;           // USB vendor id << 16 | product id
  char Description[64];       // the USB product text, zero-terminated (empty when the device has none)
  std::uint8_t Reserved[32];  // zero
};
static_assert(sizeof(FT_DEVICE_LIST_INFO_NODE) == 100);

// Builds the list of attached adapters (a snapshot that FT_GetDeviceInfoList and FT_Open read) and gives
// their number.
FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* count);
// Fills at most *count nodes of `nodes` from the last list and sets *count to the number of nodes in
// that list. Never writes more nodes than it is given.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, std::uint32_t* count);
// Opens the adapter at `index` of the last list, exclusively. *handle is 0 after a failure.
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
// The number at the end of the adapter's device path (/dev/ttyUSB3 gives 3); -1 when it has none.
FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::int32_t* number);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t bits_per_second);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t word_length, std::uint8_t stop_bits,
                                    std::uint8_t parity);
// Empties the receive (FT_PURGE_RX) and transmit (FT_PURGE_TX) queues.
FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask);
// Read and write timeouts in milliseconds (nominal: through the clock service); 1000 each until set.
// A read timeout of 0 returns at once with what has arrived.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms);
// Writes `count` bytes; fails when they cannot all be written within the write timeout.
FT_STATUS FT_Write(FT_HANDLE handle, const void* bytes, std::uint32_t count, std::uint32_t* written);
// Returns when `count` bytes have arrived or the read timeout has run out (a short count is success);
// adds no terminator. A hung-up or pulled adapter is a failure, never a wait and never a success.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* received);
// Beyond the twelve: FT_Read that also returns as soon as the bytes it has delivered end with one of
// `ends` (a console's prompt; bytes that arrive together count together, so a prompt followed by more
// bytes in the same arrival does not end it), and whose deadline is `extra_ms` plus the handle's read
// timeout, counted from the call: a pause that the caller would take before the read becomes part of
// the read's deadline instead. With no ends it is FT_Read with a longer timeout. Never spins: it waits
// for the adapter's bytes.
FT_STATUS FT_ReadUntil(FT_HANDLE handle, void* buffer, std::uint32_t count,
                       std::span<const std::string_view> ends, std::uint32_t extra_ms,
                       std::uint32_t* received);
// Beyond the twelve: waits until bytes have arrived or `timeout_us` microseconds (nominal) have passed,
// then gives what has arrived by that moment, at most `count` (0 bytes at the end of the timeout is
// success). For a caller that times the bytes itself: a console exchange that waits as long as bytes
// keep coming, and takes a prompt only once a quiet moment follows it. Never spins.
FT_STATUS FT_ReadArrived(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t timeout_us,
                         std::uint32_t* received);
// Beyond the twelve, the chip's latency timer in milliseconds: how long the adapter may hold received
// bytes before a read sees them (1 on a port in low-latency mode, else 16).
FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, std::uint8_t* milliseconds);
// Beyond the twelve, in the manner of libserialport's sp_last_error_code: the system's error number
// (errno) behind this thread's last call of the library, when that call failed for one; 0 when it
// succeeded, or failed for no error of the system (an unknown handle, a bad parameter, a write that timed
// out, a setting that the port took otherwise). A port whose far end hung up without an error number
// gives EIO, as a terminal does once it is hung up. Read it straight after the failed call: the next call
// of the thread replaces it.
int FT_LastSystemError();
// Asks for the adapter to be re-attached; fails where the system cannot do that.
FT_STATUS FT_CyclePort(FT_HANDLE handle);
// Releases the handle; the adapter can be opened again.
FT_STATUS FT_Close(FT_HANDLE handle);
