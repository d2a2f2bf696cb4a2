// explain: a status code's meaning and usual cause; info: the component's
// identity record.
#include "tool/commands.hpp"
#include "tool/library.hpp"
#include "tool/preamble.hpp"
#include "tool/status_table.hpp"

#include <pyrtessel/pyrtessel.h>

#include <array>
#include <iomanip>
#include <memory>

namespace tool {
namespace {

// In slot order, since InfoCommand uses one index for these names and the record's texts. A name
// too many does not compile; one too few leaves a null pointer at the end, which must not be
// streamed.
constexpr std::array<const char *, RCX_PROPERTY_TEXT_COUNT> kPropertySlotNames{
    "legal notice",
    "company",
    "division",
    "product",
    "product version major",
    "product version minor",
    "product version patch",
    "product version build",
    "file description",
    "file version major",
    "file version minor",
    "file version patch",
    "file version build",
    "build date",
    "build time",
    "short description",
    "long description",
    "interface prefix",
    "interface name",
    "file name",
    "parent interface prefix",
    "parent interface name",
    "parent file name",
};

} // namespace

int ExplainCommand(const std::string &text, std::ostream &out, std::ostream &err) {
  std::optional<std::int32_t> code = ParseStatusCode(text);
  if (!code) {
    err << "pyrtessel-host: '" << text << "' is not a status code (a number such as -275)\n";
    return kExitUnusable;
  }
  const StatusEntry *entry = FindStatus(*code);
  if (!entry) {
    // A well-formed but unknown code is still answered on `out`, with kExitProblem; only text that
    // is no code goes to `err` with kExitUnusable.
    out << *code << ": unknown status: neither the component nor the tool returns it. A host "
        << "operation's own nonzero status is passed back unchanged, so it may come from the "
           "database or the scan service.\n";
    return kExitProblem;
  }
  out << entry->code << " " << StatusName(*entry) << ": " << StatusMeaning(entry->code) << "\n"
      << "Usually: " << entry->cause << "\n";
  return kExitOk;
}

int InfoCommand(const std::string &path, std::ostream &out, std::ostream &err) {
  const std::unique_ptr<ComponentLibrary> library = LoadLibrary(path, err);
  if (!library) return kExitUnusable;
  ComponentProperty *property = nullptr;
  std::int32_t created = library->createProperty(&property);
  out << "RCX_CreateProperty: " << created << " " << StatusMeaning(created) << "\n";
  // The record is read only when the call succeeded and also set the pointer, which starts as
  // null.
  if (created == RCX_OK && property) {
    out << "format " << property->formatNumber << ", revision " << property->formatRevision << ", "
        << property->textSize << " bytes of text\n";
    for (std::size_t slot = 0; slot < kPropertySlotNames.size(); ++slot) {
      const char *text = property->texts[slot];
      // setw holds for one item but left and right persist, so right is restored for the next
      // row's number: slot 3 prints as "[ 3]".
      out << "  [" << std::setw(2) << slot << "] " << std::left << std::setw(24)
          << kPropertySlotNames[slot] << std::right << " " << (text ? text : "(null)") << "\n";
    }
  }
  // Starts as success so that having no record to delete does not count as a failed delete.
  std::int32_t deleted = RCX_OK;
  // Tests the pointer, not the status: a record handed over along with an error is still given
  // back, while the library is loaded.
  if (property) {
    deleted = library->deleteProperty(&property);
    out << "RCX_DeleteProperty: " << deleted << " " << StatusMeaning(deleted) << "\n";
  }
  // A failed delete gives kExitProblem even after the whole record was printed.
  return created == RCX_OK && deleted == RCX_OK ? kExitOk : kExitProblem;
}

} // namespace tool
