// The scan service beside a real board: the model's captures compared
// with the board's, a poll's run judged by its outcome.
#include "sim/scan_service_impl.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace sim {

// --- beside a real board -------------------------------------------------------

namespace {

// Bits beyond the bit count are not the scan's.
std::vector<std::uint32_t> ScanBits(const std::uint32_t *bits, std::uint32_t bitCount) {
  std::vector<std::uint32_t> words = Words(bits, bitCount);
  if (!words.empty() && bitCount % 32 != 0) words.back() &= (1u << (bitCount % 32)) - 1;
  return words;
}

// "0x1F0A", most significant digit first, as many digits as the bit count needs.
std::string HexBits(const std::vector<std::uint32_t> &words, std::uint32_t bitCount) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  const std::uint32_t digits = bitCount == 0 ? 1 : (bitCount + 3) / 4;
  for (std::uint32_t digit = digits; digit-- > 0;) {
    const std::uint32_t bit = digit * 4;
    const std::uint32_t word = bit / 32 < words.size() ? words[bit / 32] : 0;
    out += kDigits[(word >> (bit % 32)) & 0xF];
  }
  return out;
}

bool HasBit(const DecodedWord &word, std::string_view prefix) {
  for (const std::string &name : word.dataBits)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// What the file would have to say for the model to capture what the board
// did, where the router word's bits tell.
std::string PortHint(const DecodedWord &real, const DecodedWord &model) {
  const bool realPresent = HasBit(real, "status");
  const bool modelPresent = HasBit(model, "status");
  if (modelPresent && !realPresent)
    return "; the board's port reads as not present: the file would say port = { present = "
           "false }";
  if (realPresent && !modelPresent)
    return "; the board has a port there: the file would not say port = { present = false }";
  const bool realReady = HasBit(real, "ready");
  const bool modelReady = HasBit(model, "ready");
  if (modelReady && !realReady)
    return "; the board's port is not ready where the file's is: the file would say a longer "
           "ready_latency, or never_ready = true";
  if (realReady && !modelReady)
    return "; the board's port reads ready where the file's does not yet: the file would say a "
           "shorter ready_latency, and not never_ready = true";
  return "";
}

} // namespace

void ScanService::Impl::compareWithBoard(const Call &call, const char *registerName) {
  std::vector<std::uint32_t> real = ScanBits(call.capture, call.bitCount);
  std::vector<std::uint32_t> model = ScanBits(modelCapture.data(), call.bitCount);
  if (real == model) return;
  Difference found;
  found.call = call;
  found.call.bits = nullptr;
  found.call.capture = nullptr;
  if (!call.fill && call.bits != nullptr) found.bits = Words(call.bits, call.bitCount);
  found.real = std::move(real);
  found.model = std::move(model);
  found.registerName = registerName;
  difference = std::move(found);
}

// The next call decides: the same scan again is the next try of a poll,
// which is compared in its turn; anything else ends the run, whose last
// capture is its outcome.
void ScanService::Impl::settleDifference(const Call *next) {
  if (!difference) return;
  const Difference &pending = *difference;
  if (next != nullptr && next->kind == pending.call.kind && next->target == pending.call.target &&
      std::equal(std::begin(next->request.words), std::end(next->request.words),
                 std::begin(pending.call.request.words)) &&
      next->bitCount == pending.call.bitCount && next->fill == pending.call.fill &&
      (next->capture != nullptr) && Words(next->bits, next->bitCount) == pending.bits) {
    difference.reset();
    return;
  }
  Difference settled = std::move(*difference);
  difference.reset();
  if (catchUp(settled) || !options.compare) return;
  chain.reporter.warn(WarningCode::BoardDiffers, [&] { return differenceText(settled); });
}

// The same scan on the model alone, quietly, until it captures what the
// board did: a port that readied sooner on the board than in the file is
// not a difference.
bool ScanService::Impl::catchUp(Difference &pending) {
  Call repeat = pending.call;
  if (repeat.target == kNowhere || chain.inChain[repeat.target] == 0) return false;
  repeat.bits = repeat.fill ? nullptr : pending.bits.data();
  const bool ir = repeat.request.words[RCX_WORD_REGISTER_KIND] == RCX_REGISTER_INSTRUCTION;
  TraceSink *sink = chain.reporter.sink();
  chain.reporter.setSink(nullptr);
  const EndState end = endStateOf(repeat.request);
  bool caught = false;
  for (std::uint32_t tries = 0; tries < kCatchUpTries && !caught; ++tries) {
    leaveToIdle();
    modelCapture.assign(ScanWords(repeat.bitCount), 0u);
    shiftThroughChain(repeat, ir, end, modelCapture.data());
    caught = ScanBits(modelCapture.data(), repeat.bitCount) == pending.real;
  }
  chain.reporter.setSink(sink);
  return caught;
}

std::string ScanService::Impl::differenceText(const Difference &pending) const {
  const std::uint32_t bitCount = pending.call.bitCount;
  std::vector<std::uint32_t> differing(pending.real.size());
  for (std::size_t word = 0; word < differing.size(); ++word)
    differing[word] = pending.real[word] ^ pending.model[word];
  std::string text = "the board differs from its file: " + targetLabel(pending.call.target) + ", " +
                     pending.registerName;
  std::string hint;
  const detail::TapModel *model =
      pending.call.target != kNowhere ? &chain.taps[pending.call.target] : nullptr;
  if (model != nullptr && model->router() != nullptr && pending.registerName == "router word" &&
      !pending.real.empty()) {
    const DecodedWord real = model->router()->decode(pending.real[0]);
    const DecodedWord expected = model->router()->decode(pending.model[0]);
    if (!real.registerName.empty()) text += " (" + real.registerName + ")";
    hint = PortHint(real, expected);
  } else if (pending.registerName == "idcode" && !pending.real.empty()) {
    hint = "; the file would say idcode = " + HexBits(pending.real, 32);
  }
  return text + ": the board captured " + HexBits(pending.real, bitCount) + ", the file's model " +
         HexBits(pending.model, bitCount) + " (bits " + HexBits(differing, bitCount) + " differ)" +
         hint;
}

} // namespace sim
