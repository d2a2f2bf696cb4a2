// The stand-in's scan service: each operation calls the host's, logs the
// request, the bits out and, for a scan of scan mode 2, the bits the host
// captured, and returns the host's status. Nothing is copied or allocated:
// the line is built from the caller's records while they are alive.
#include "trace/handle_record.hpp"
#include "trace/log.hpp"

#include <cstring>

namespace trace {
namespace {

constexpr std::uint32_t kRequestWords = 10;
// Scan mode 2: the scan is carried out, and its capture buffer filled,
// before the call returns. A scan of scan mode 1 may be held back, and its
// capture written later: the log has no capture for it.
constexpr std::uint32_t kScanModeCarriedOut = 2;
// Bits written to the log per scan; the component's scans are at most 128
// bits, so only a library gone wrong is cut short (and the line says so).
constexpr std::uint32_t kMaxLoggedBits = 4096;
// Subpath ids written to the log per pod call.
constexpr std::uint32_t kMaxLoggedIds = 4096;

HandleRecord &RecordOf(void *context) { return *static_cast<HandleRecord *>(context); }

void Request(Line &line, const ScanRequest *request) {
  line.numbers("request", request ? request->words : nullptr, kRequestWords);
}

std::uint32_t LoggedBits(Line &line, std::uint32_t bitCount) {
  if (bitCount <= kMaxLoggedBits) return bitCount;
  line.number("bits_logged", kMaxLoggedBits);
  return kMaxLoggedBits;
}

// The fill scan's record is 16 bytes: its pointers are not read.
void FillData(Line &line, const ScanData *data) {
  if (data == nullptr) {
    line.null("data");
    return;
  }
  line.number("segments", data->segmentCount)
      .number("bits", data->bitCount)
      .number("fill", data->fill);
}

void Data(Line &line, const ScanData *data) {
  FillData(line, data);
  if (data == nullptr) return;
  line.bits("out", data->bitsOut, LoggedBits(line, data->bitCount));
  line.flag("capture_buffer", data->capture != nullptr);
}

bool CarriedOut(const ScanRequest *request) {
  return request != nullptr && request->words[0] == kScanModeCarriedOut;
}

int32_t SelectPath(void *context, uint64_t pathValue) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->SelectPath(r.hostScanContext, pathValue);
  Line("scan", r.id, "SelectPath").number("path_value", pathValue).status("status", status);
  return status;
}

int32_t IdleDelay(void *context, uint32_t delay) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->IdleDelay(r.hostScanContext, delay);
  Line("scan", r.id, "IdleDelay").number("delay", delay).status("status", status);
  return status;
}

int32_t MoveState(void *context, const ScanRequest *request, const void *unused, uint32_t one) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->MoveState(r.hostScanContext, request, unused, one);
  Line line("scan", r.id, "MoveState");
  Request(line, request);
  line.flag("second_null", unused == nullptr).number("third", one).status("status", status);
  return status;
}

int32_t ScanFill(void *context, const ScanRequest *request, const ScanData *data) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->ScanFill(r.hostScanContext, request, data);
  Line line("scan", r.id, "ScanFill");
  Request(line, request);
  FillData(line, data);
  line.status("status", status);
  return status;
}

int32_t ScanOut(void *context, const ScanRequest *request, const ScanData *data,
                uint32_t *capture) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->ScanOut(r.hostScanContext, request, data, capture);
  Line line("scan", r.id, "ScanOut");
  Request(line, request);
  Data(line, data);
  line.flag("third_null", capture == nullptr).status("status", status);
  return status;
}

int32_t ScanInOut(void *context, const ScanRequest *request, const ScanData *data) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->ScanInOut(r.hostScanContext, request, data);
  Line line("scan", r.id, "ScanInOut");
  Request(line, request);
  Data(line, data);
  if (data != nullptr && data->capture != nullptr && CarriedOut(request))
    line.bits("capture", data->capture, LoggedBits(line, data->bitCount));
  line.status("status", status);
  return status;
}

int32_t Control(void *context, uint32_t code, uint64_t argument) {
  HandleRecord &r = RecordOf(context);
  int32_t status = r.hostScan->Control(r.hostScanContext, code, argument);
  Line("scan", r.id, "Control")
      .number("code", code)
      .number("argument", argument)
      .status("status", status);
  return status;
}

void PodLine(const HandleRecord &r, const char *operation, uint8_t code, uint64_t pathValue,
             const uint32_t *subpathIds, uint32_t subpathCount, int32_t status) {
  Line line("scan", r.id, operation);
  line.number("code", code).number("path_value", pathValue).number("subpath_count", subpathCount);
  line.numbers("subpath_ids", subpathIds,
               subpathCount < kMaxLoggedIds ? subpathCount : kMaxLoggedIds);
  line.status("status", status);
}

int32_t PodConnect(void *context, uint8_t code, uint64_t pathValue, const uint32_t *subpathIds,
                   uint32_t subpathCount) {
  HandleRecord &r = RecordOf(context);
  int32_t status =
      r.hostScan->PodConnect(r.hostScanContext, code, pathValue, subpathIds, subpathCount);
  PodLine(r, "PodConnect", code, pathValue, subpathIds, subpathCount, status);
  return status;
}

int32_t PodDisconnect(void *context, uint8_t code, uint64_t pathValue, const uint32_t *subpathIds,
                      uint32_t subpathCount) {
  HandleRecord &r = RecordOf(context);
  int32_t status =
      r.hostScan->PodDisconnect(r.hostScanContext, code, pathValue, subpathIds, subpathCount);
  PodLine(r, "PodDisconnect", code, pathValue, subpathIds, subpathCount, status);
  return status;
}

template <typename Slot> void Wrap(Slot &ours, Slot host, Slot wrapper) {
  ours = host ? wrapper : nullptr;
}

} // namespace

void WrapScanTable(HandleRecord &record) {
  const ScanServiceTable &host = *record.hostScan;
  ScanServiceTable &ours = record.scan;
  std::memset(&ours, 0, sizeof ours);
  Wrap(ours.SelectPath, host.SelectPath, &SelectPath);
  Wrap(ours.IdleDelay, host.IdleDelay, &IdleDelay);
  Wrap(ours.MoveState, host.MoveState, &MoveState);
  Wrap(ours.ScanFill, host.ScanFill, &ScanFill);
  Wrap(ours.ScanOut, host.ScanOut, &ScanOut);
  Wrap(ours.ScanInOut, host.ScanInOut, &ScanInOut);
  Wrap(ours.Control, host.Control, &Control);
  Wrap(ours.PodConnect, host.PodConnect, &PodConnect);
  Wrap(ours.PodDisconnect, host.PodDisconnect, &PodDisconnect);
}

} // namespace trace
