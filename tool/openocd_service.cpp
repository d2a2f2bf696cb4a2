// The OpenOCD scan service: the component's scan-service calls batched
// and sent to OpenOCD's Tcl server, the chain followed with a simulator of
// the board so that OpenOCD pads every scan for the chain as it stands,
// and the chain OpenOCD found compared with the board's.
#include "tool/openocd_service_impl.hpp"

#include "tool/openocd_names.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace tool {
namespace {

// OpenOCD clocks a remote_bitbang adapter at about a byte a TCK: an idle
// delay may take this long per clock beyond the usual answer time.
constexpr std::chrono::microseconds kAllowancePerClock{20};

sim::ScanServiceOptions PredictorOptions() {
  sim::ScanServiceOptions options;
  options.hold = false;
  options.scanLimit = 0;
  options.podDeclines = true;
  return options;
}

OpenocdScanService::Impl &Service(void *context) {
  return *static_cast<OpenocdScanService::Impl *>(context);
}

std::int32_t SelectPathSlot(void *context, std::uint64_t pathValue) {
  return Service(context).selectPath(pathValue);
}
std::int32_t IdleDelaySlot(void *context, std::uint32_t delay) {
  return Service(context).idleDelay(delay);
}
std::int32_t MoveStateSlot(void *context, const ScanRequest *request, const void *, std::uint32_t) {
  return Service(context).moveState(request);
}
std::int32_t ScanFillSlot(void *context, const ScanRequest *request, const ScanData *data) {
  return Service(context).scan(CallKind::ScanFill, request, data);
}
std::int32_t ScanOutSlot(void *context, const ScanRequest *request, const ScanData *data,
                         std::uint32_t *) {
  return Service(context).scan(CallKind::ScanOut, request, data);
}
std::int32_t ScanInOutSlot(void *context, const ScanRequest *request, const ScanData *data) {
  return Service(context).scan(CallKind::ScanInOut, request, data);
}
std::int32_t ControlSlot(void *context, std::uint32_t code, std::uint64_t argument) {
  return Service(context).control(code, argument);
}
std::int32_t PodConnectSlot(void *context, std::uint8_t code, std::uint64_t pathValue,
                            const std::uint32_t *subpathIds, std::uint32_t subpathCount) {
  return Service(context).pod(true, code, pathValue, subpathIds, subpathCount);
}
std::int32_t PodDisconnectSlot(void *context, std::uint8_t code, std::uint64_t pathValue,
                               const std::uint32_t *subpathIds, std::uint32_t subpathCount) {
  return Service(context).pod(false, code, pathValue, subpathIds, subpathCount);
}

} // namespace

OpenocdScanService::Impl::Impl(TclClient &clientRef, const sim::BoardSpec &boardSpec,
                               sim::ScanService &modelRef)
    : client(clientRef), spec(boardSpec), model(modelRef), modelTable(modelRef.table()),
      modelContext(modelRef.context()), names(OpenocdTapNames(boardSpec)),
      declared(OpenocdDeclarationOrder(boardSpec)), enabled(boardSpec.taps.size(), false),
      bypassed(boardSpec.taps.size(), true), predictorBoard(boardSpec),
      predictor(predictorBoard, PredictorOptions()) {
  // The slots this service does not serve answer as the model's do.
  table = *modelTable;
  table.SelectPath = &SelectPathSlot;
  table.IdleDelay = &IdleDelaySlot;
  table.MoveState = &MoveStateSlot;
  table.ScanFill = &ScanFillSlot;
  table.ScanOut = &ScanOutSlot;
  table.ScanInOut = &ScanInOutSlot;
  table.Control = &ControlSlot;
  table.PodConnect = &PodConnectSlot;
  table.PodDisconnect = &PodDisconnectSlot;
  for (std::size_t tap : spec.primaryChain)
    enabled[tap] = true;
}

// Sends the batch as one command and waits for its answers, one a command;
// the first command that failed is named in the error.
std::vector<std::string> OpenocdScanService::Impl::exchange() {
  std::vector<std::string> sent = std::move(batch);
  batch.clear();
  const std::chrono::milliseconds allowance = std::exchange(batchAllowance, {});
  if (sent.empty()) return {};
  ++waits;
  if (sent.size() == 1) {
    client.send(sent.front(), allowance);
    return {client.receive()};
  }
  client.send(BatchScript(sent), allowance);
  const std::vector<std::string> marked = ParseTclList(client.receive());
  std::vector<std::string> answers;
  for (const std::string &answer : marked) {
    const std::string &command = sent[std::min(answers.size(), sent.size() - 1)];
    if (!answer.empty() && answer.front() == '!') {
      std::string error = answer.substr(1);
      while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back())))
        error.pop_back();
      throw OpenocdError(OpenocdError::Kind::Failed, command, "answered an error: " + error);
    }
    answers.push_back(answer.empty() ? answer : answer.substr(1));
  }
  if (answers.size() != sent.size())
    throw OpenocdError(OpenocdError::Kind::Gone, sent.front(),
                       "answered " + std::to_string(answers.size()) + " of " +
                           std::to_string(sent.size()) + " commands sent together");
  return answers;
}

// Sends what waits, reads the answers, writes the captures and hands each
// call to the model in order; the status of the last one the model
// answered with something else than 0, else 0.
std::int32_t OpenocdScanService::Impl::drain() {
  const std::vector<std::string> answers = exchange();
  std::size_t next = 0;
  std::int32_t status = RCX_OK;
  while (!pending.empty()) {
    Pending call = std::move(pending.front());
    pending.pop_front();
    const std::string answer = call.sent ? answers[next++] : std::string();
    if (!call.expected.empty() && answer != call.expected)
      throw OpenocdError(OpenocdError::Kind::Failed, "jtag tapisenabled",
                         "did not take the TAPs the chain now holds: its list of enabled TAPs "
                         "disagrees");
    if (call.capture != nullptr) {
      if (!call.captures) {
        std::fill_n(call.capture, (call.bitCount + 31) / 32, 0u);
      } else if (!ParseCapture(answer, call.bitCount, call.capture)) {
        throw OpenocdError(OpenocdError::Kind::Gone, "drscan",
                           "answered a data scan with '" + answer + "', which is not hex bits");
      }
    }
    const std::int32_t answered = forward(call);
    if (answered != RCX_OK) status = answered;
  }
  return status;
}

std::int32_t OpenocdScanService::Impl::forward(const Pending &call) {
  ScanData data{};
  data.segmentCount = 1;
  data.bitCount = call.bitCount;
  data.fill = call.fill ? 1 : 0;
  data.bitsOut = call.bits.empty() ? nullptr : call.bits.data();
  // OpenOCD's irscan answers no captured bits: an instruction scan's
  // capture reads zeros, and the model has nothing to compare.
  data.capture = call.sent && call.instruction ? nullptr : call.capture;
  switch (call.kind) {
  case CallKind::ScanFill:
    return modelTable->ScanFill(modelContext, &call.request, &data);
  case CallKind::ScanOut:
    return modelTable->ScanOut(modelContext, &call.request, &data, nullptr);
  case CallKind::ScanInOut:
    return modelTable->ScanInOut(modelContext, &call.request, &data);
  case CallKind::Move:
    return modelTable->MoveState(modelContext, &call.request, nullptr, 1);
  case CallKind::IdleDelay:
    return modelTable->IdleDelay(modelContext, call.delay);
  case CallKind::SelectPath:
    return modelTable->SelectPath(modelContext, call.pathValue);
  case CallKind::Control:
    return modelTable->Control(modelContext, call.controlCode, call.controlArgument);
  case CallKind::ChainOnly:
    return RCX_OK;
  case CallKind::DatabaseCall:
    model.noteDatabaseCall(call.databaseSlot, call.databaseItem, call.databaseKey);
    return RCX_OK;
  }
  return RCX_E_ARGUMENT;
}

std::int32_t OpenocdScanService::Impl::fail(const OpenocdError &error) {
  if (failure.empty()) {
    failure = "OpenOCD at " + client.address().text() + " " + error.what();
    if (!error.command.empty()) failure += " (command: " + error.command + ")";
  }
  pending.clear();
  return kOpenocdFailedStatus;
}

// --- the chain as it stands ----------------------------------------------------

void OpenocdScanService::Impl::predict(CallKind kind, const ScanRequest &request,
                                       const ScanData &data) {
  const ScanServiceTable &slots = *predictor.table();
  void *context = predictor.context();
  ScanData copy = data;
  if (kind == CallKind::ScanInOut) {
    predictorCapture.assign((data.bitCount + 31) / 32, 0u);
    copy.capture = predictorCapture.data();
  }
  switch (kind) {
  case CallKind::ScanFill:
    slots.ScanFill(context, &request, &copy);
    break;
  case CallKind::ScanOut:
    slots.ScanOut(context, &request, &copy, nullptr);
    break;
  case CallKind::ScanInOut:
    slots.ScanInOut(context, &request, &copy);
    break;
  case CallKind::Move:
    slots.MoveState(context, &request, nullptr, 1);
    break;
  case CallKind::IdleDelay:
    slots.IdleDelay(context, data.bitCount);
    break;
  case CallKind::SelectPath:
  case CallKind::Control:
  case CallKind::ChainOnly:
  case CallKind::DatabaseCall:
    break;
  }
}

// The commands that make OpenOCD's list of enabled TAPs the chain as it
// stands once the TAPs leave their pause (where an update may link or
// unlink a subpath); empty when the list is right.
std::string OpenocdScanService::Impl::followChain() {
  ScanRequest toIdle{};
  toIdle.words[2] = 1;
  toIdle.words[RCX_WORD_END_STATE] = 2;
  predictor.table()->MoveState(predictor.context(), &toIdle, nullptr, 1);
  std::vector<std::size_t> linked = predictorBoard.linkedSubpaths();
  if (linked == predictedLinked) return "";
  predictedLinked = std::move(linked);
  std::vector<bool> wanted(spec.taps.size(), false);
  for (std::size_t tap : spec.primaryChain)
    wanted[tap] = true;
  for (std::size_t subpath : predictedLinked)
    for (std::size_t member : spec.subpaths[subpath].members)
      wanted[member] = true;
  std::vector<std::string> changes;
  for (std::size_t tap : declared) {
    if (wanted[tap] == enabled[tap]) continue;
    changes.push_back((wanted[tap] ? "jtag tapenable " : "jtag tapdisable ") +
                      OpenocdDottedName(names[tap]));
    enabled[tap] = wanted[tap];
    unconfirmed.push_back(tap);
  }
  return JoinedCommands(changes);
}

// The check that OpenOCD took every TAP enabled or disabled since it last
// confirmed its list: a command that answers 1; empty when nothing changed.
std::string OpenocdScanService::Impl::chainCheck() {
  if (unconfirmed.empty()) return "";
  std::string condition;
  for (std::size_t tap : unconfirmed)
    condition += std::string(condition.empty() ? "" : " && ") + "[jtag tapisenabled " +
                 OpenocdDottedName(names[tap]) + "] == " + (enabled[tap] ? "1" : "0");
  unconfirmed.clear();
  return "expr {" + condition + "}";
}

// OpenOCD 0.12 aborts (an assertion in interface_jtag_add_dr_scan) on a
// data scan of a TAP whose last instruction it wrote was all ones: the scan
// is not sent, and the run stops with the reason instead.
void OpenocdScanService::Impl::refuseBypassScan() const {
  throw OpenocdError(OpenocdError::Kind::Failed, "drscan " + OpenocdDottedName(names[target]),
                     "cannot be asked for a data scan of a TAP whose instruction is BYPASS (all "
                     "ones) or not yet written: OpenOCD 0.12 aborts on it; the scan was not sent");
}

// --- the table's operations ---------------------------------------------------

std::int32_t OpenocdScanService::Impl::scan(CallKind kind, const ScanRequest *request,
                                            const ScanData *data) {
  if (!failure.empty()) return kOpenocdFailedStatus;
  const bool fill = data != nullptr && (kind == CallKind::ScanFill || data->fill != 0);
  // A call without its records goes to the model alone, which answers it.
  if (request == nullptr || data == nullptr ||
      (!fill && data->bitsOut == nullptr && data->bitCount > 0)) {
    try {
      drain();
    } catch (const OpenocdError &error) {
      return fail(error);
    }
    switch (kind) {
    case CallKind::ScanFill:
      return modelTable->ScanFill(modelContext, request, data);
    case CallKind::ScanOut:
      return modelTable->ScanOut(modelContext, request, data, nullptr);
    default:
      return modelTable->ScanInOut(modelContext, request, data);
    }
  }
  Pending call;
  call.kind = kind;
  call.request = *request;
  call.bitCount = data->bitCount;
  call.fill = fill;
  if (!fill && data->bitsOut != nullptr)
    call.bits.assign(data->bitsOut, data->bitsOut + (data->bitCount + 31) / 32);
  if (kind == CallKind::ScanInOut) call.capture = data->capture;
  const bool ir = request->words[RCX_WORD_REGISTER_KIND] == RCX_REGISTER_INSTRUCTION;
  call.instruction = ir;
  try {
    // A TAP that OpenOCD does not have in its chain gets no command: the
    // model says why, and the capture reads all zeros.
    std::string command = followChain();
    if (enabledTarget() && call.bitCount > 0) {
      if (!ir && bypassed[target]) refuseBypassScan();
      if (ir) bypassed[target] = AllOnes(call);
      command = JoinedCommands({command, scanCommand(call, ir)});
      call.captures = !ir;
    }
    predict(kind, *request, *data);
    queue(std::move(call), command);
    if (request->words[RCX_WORD_SCAN_MODE] == RCX_SCAN_MODE_HELD) return RCX_OK;
    return drain();
  } catch (const OpenocdError &error) {
    return fail(error);
  }
}

std::int32_t OpenocdScanService::Impl::moveState(const ScanRequest *request) {
  if (!failure.empty()) return kOpenocdFailedStatus;
  try {
    if (request == nullptr) {
      drain();
      return modelTable->MoveState(modelContext, request, nullptr, 1);
    }
    Pending call;
    call.kind = CallKind::Move;
    call.request = *request;
    predict(CallKind::Move, *request, ScanData{});
    // Moves need no answer: they wait their turn with the scans sent ahead.
    queue(std::move(call), moveCommand(EndOf(*request)));
    return RCX_OK;
  } catch (const OpenocdError &error) {
    return fail(error);
  }
}

std::int32_t OpenocdScanService::Impl::idleDelay(std::uint32_t delay) {
  if (!failure.empty()) return kOpenocdFailedStatus;
  try {
    Pending call;
    call.kind = CallKind::IdleDelay;
    call.delay = delay;
    const auto allowance =
        std::chrono::duration_cast<std::chrono::milliseconds>(kAllowancePerClock * delay);
    const std::string command = delay > 0 ? idleCommand(delay) : "";
    if (state == Stable::Unknown && delay > 0) state = Stable::Idle;
    ScanData clocks{};
    clocks.bitCount = delay;
    predict(CallKind::IdleDelay, ScanRequest{}, clocks);
    queue(std::move(call), command, allowance);
    return RCX_OK;
  } catch (const OpenocdError &error) {
    return fail(error);
  }
}

// The chain as it stands once the TAPs leave their pause goes to OpenOCD's
// list, which then confirms it; the model checks the path against the
// subpaths linked.
std::int32_t OpenocdScanService::Impl::selectPath(std::uint64_t pathValue) {
  if (!failure.empty()) return kOpenocdFailedStatus;
  try {
    Pending call;
    call.kind = CallKind::SelectPath;
    call.pathValue = pathValue;
    const std::string follow = followChain();
    const std::string check = chainCheck();
    if (!check.empty()) call.expected = "1";
    predictor.table()->SelectPath(predictor.context(), pathValue);
    queue(std::move(call), JoinedCommands({follow, check}));
    return RCX_OK;
  } catch (const OpenocdError &error) {
    return fail(error);
  }
}

void OpenocdScanService::noteDatabaseCall(int slot, std::uint32_t item, const std::string &key) {
  Pending call;
  call.kind = CallKind::DatabaseCall;
  call.databaseSlot = slot;
  call.databaseItem = item;
  call.databaseKey = key;
  impl_->queue(std::move(call), "");
}

// The finishing control code asks nothing of OpenOCD: it waits its turn
// for the model.
std::int32_t OpenocdScanService::Impl::control(std::uint32_t code, std::uint64_t argument) {
  if (!failure.empty()) return kOpenocdFailedStatus;
  Pending call;
  call.kind = CallKind::Control;
  call.controlCode = code;
  call.controlArgument = argument;
  queue(std::move(call), "");
  return RCX_OK;
}

// OpenOCD has no pod driver: the model, made to decline, answers -120 and
// the component scans itself.
std::int32_t OpenocdScanService::Impl::pod(bool connect, std::uint8_t code, std::uint64_t pathValue,
                                           const std::uint32_t *subpathIds,
                                           std::uint32_t subpathCount) {
  if (!failure.empty()) return kOpenocdFailedStatus;
  try {
    drain();
  } catch (const OpenocdError &error) {
    return fail(error);
  }
  return connect
             ? modelTable->PodConnect(modelContext, code, pathValue, subpathIds, subpathCount)
             : modelTable->PodDisconnect(modelContext, code, pathValue, subpathIds, subpathCount);
}

// --- OpenocdScanService ---------------------------------------------------------

OpenocdScanService::OpenocdScanService(TclClient &client, const sim::BoardSpec &spec,
                                       sim::ScanService &model)
    : impl_(std::make_unique<Impl>(client, spec, model)) {}
OpenocdScanService::~OpenocdScanService() = default;

const ScanServiceTable *OpenocdScanService::table() const { return &impl_->table; }
void *OpenocdScanService::context() { return impl_.get(); }

void OpenocdScanService::setTarget(std::uint32_t deviceIndex) {
  impl_->target = impl_->predictorBoard.tapOfDevice(deviceIndex).value_or(kNoTap);
  impl_->model.setTarget(deviceIndex);
  impl_->predictor.setTarget(deviceIndex);
}

void OpenocdScanService::beginStep() { impl_->model.beginStep(); }

void OpenocdScanService::flush() {
  if (impl_->failure.empty()) {
    try {
      impl_->drain();
    } catch (const OpenocdError &error) {
      impl_->fail(error);
    }
  }
  impl_->model.flush();
}

namespace {

struct ChainRow {
  std::string name;
  bool enabled = false;
  std::uint32_t idcode = 0;
};

// `scan_chain`'s table: "  0 r0.tap  Y  0x4ba00477 0x00000000  5 0x01 0x03".
std::vector<ChainRow> ParseScanChain(const std::string &text) {
  std::vector<ChainRow> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, name, enabled, idcode;
    if (!(fields >> number >> name >> enabled >> idcode)) continue;
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ChainRow row;
    row.name = name;
    row.enabled = enabled == "Y";
    row.idcode = static_cast<std::uint32_t>(std::stoul(idcode, nullptr, 16));
    rows.push_back(row);
  }
  return rows;
}

std::string Hex32(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase;
  out.width(8);
  out.fill('0');
  out << value;
  return out.str();
}

} // namespace

void OpenocdScanService::compareChain() {
  Impl &impl = *impl_;
  if (!impl.failure.empty()) return;
  std::vector<ChainRow> rows;
  try {
    ++impl.commands;
    ++impl.waits;
    rows = ParseScanChain(impl.client.call("scan_chain"));
  } catch (const OpenocdError &error) {
    impl.fail(error);
    return;
  } catch (const std::exception &) {
    return; // a table it cannot read: nothing to compare
  }
  for (const ChainRow &row : rows) {
    std::size_t tap = kNoTap;
    for (std::size_t index = 0; index < impl.names.size(); ++index)
      if (OpenocdDottedName(impl.names[index]) == row.name) tap = index;
    if (tap == kNoTap) {
      impl.model.reportBoardDifference(
          "OpenOCD found TAP " + row.name + " (IDCODE " + Hex32(row.idcode) +
          ") that its configuration does not declare: the chain is longer than the file says");
      continue;
    }
    const std::optional<std::uint32_t> &expected = impl.spec.taps[tap].idcode;
    if (!row.enabled || !expected || row.idcode == *expected) continue;
    const std::string &name = impl.spec.taps[tap].name;
    if (row.idcode == 0)
      impl.model.reportBoardDifference("TAP '" + name +
                                       "' has no IDCODE on the board (it came "
                                       "up in BYPASS): the file would not give idcode = " +
                                       Hex32(*expected));
    else
      impl.model.reportBoardDifference(
          "TAP '" + name + "' has IDCODE " + Hex32(row.idcode) + " on the board, " +
          Hex32(*expected) + " in the file: the file would say idcode = " + Hex32(row.idcode));
  }
}

const std::string &OpenocdScanService::failure() const { return impl_->failure; }
std::uint64_t OpenocdScanService::commands() const { return impl_->commands; }
std::uint64_t OpenocdScanService::waits() const { return impl_->waits; }

} // namespace tool
