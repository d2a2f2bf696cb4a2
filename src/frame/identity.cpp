// The component identity record: 23 texts naming the component, its
// versions, its build, its own interface and the parent's interface. Each
// record carries its own copy of the texts in one buffer.
#include "frame/identity.hpp"

#include "platform/heap.hpp"
#include "platform/library_files.hpp"

#include <pyrtessel_build_settings.h>

#include <cstring>

#define PYRTESSEL_TEXT_OF(x) #x
#define PYRTESSEL_DECIMAL_TEXT(x) PYRTESSEL_TEXT_OF(x)

namespace pyrtessel {

namespace {

constexpr std::uint32_t kPropertyFormatNumber = 2;
constexpr std::uint32_t kPropertyFormatRevision = 18;
constexpr std::uint32_t kTextCount = RCX_PROPERTY_TEXT_COUNT;

// The source texts in slot order. The two file-name slots stay null until
// start-up fills them; every other slot is a constant text from the start.
constinit const char *sourceTexts[kTextCount] = {
    PYRTESSEL_LEGAL_NOTICE,
    PYRTESSEL_COMPANY,
    PYRTESSEL_DIVISION,
    PYRTESSEL_PRODUCT,
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_PRODUCT_VERSION_MAJOR),
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_PRODUCT_VERSION_MINOR),
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_PRODUCT_VERSION_PATCH),
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_PRODUCT_VERSION_BUILD),
    PYRTESSEL_FILE_DESCRIPTION,
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_FILE_VERSION_MAJOR),
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_FILE_VERSION_MINOR),
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_FILE_VERSION_PATCH),
    PYRTESSEL_DECIMAL_TEXT(PYRTESSEL_FILE_VERSION_BUILD),
    PYRTESSEL_BUILD_DATE,
    PYRTESSEL_BUILD_TIME,
    "the route controller library",
    "the ORBEX library for route control",
    "RCX",
    "route control",
    nullptr, // RCX_PROP_FILE_NAME: filled at start-up
    "RTR",
    "route manager",
    nullptr, // RCX_PROP_PARENT_FILE_NAME: filled at start-up
};

// A slot not yet filled counts as the empty text.
const char *SourceText(std::uint32_t slot) {
  const char *text = sourceTexts[slot];
  return text != nullptr ? text : "";
}

std::uint64_t MeasureTexts() {
  std::uint64_t size = 0;
  for (std::uint32_t slot = 0; slot < kTextCount; ++slot) {
    size += std::strlen(SourceText(slot)) + 1; // with its NUL
  }
  return size;
}

void CopyTextsInto(ComponentProperty *record) {
  char *next = record->textBuffer;
  for (std::uint32_t slot = 0; slot < kTextCount; ++slot) {
    const char *text = SourceText(slot);
    const std::size_t bytes = std::strlen(text) + 1;
    std::memcpy(next, text, bytes);
    record->texts[slot] = next;
    next += bytes;
  }
}

} // namespace

void FillIdentityFileNames() {
  sourceTexts[RCX_PROP_FILE_NAME] = platform::kComponentFileName;
  sourceTexts[RCX_PROP_PARENT_FILE_NAME] = platform::kParentFileName;
}

std::int32_t CreateProperty(ComponentProperty **property) {
  if (property == nullptr) return RCX_E_ARGUMENT;
  *property = nullptr;
  ComponentProperty *record = platform::HeapNew<ComponentProperty>();
  if (record == nullptr) return RCX_E_NO_MEMORY;

  const std::uint64_t textSize = MeasureTexts();
  char *buffer = static_cast<char *>(platform::HeapAllocate(static_cast<std::size_t>(textSize)));
  if (buffer == nullptr) {
    platform::HeapRelease(record);
    return RCX_E_NO_MEMORY;
  }
  record->textSize = textSize;
  record->formatNumber = kPropertyFormatNumber;
  record->formatRevision = kPropertyFormatRevision;
  record->textBuffer = buffer;
  std::memset(buffer, 0, static_cast<std::size_t>(textSize));
  CopyTextsInto(record);

  *property = record;
  return RCX_OK;
}

std::int32_t DeleteProperty(ComponentProperty **property) {
  if (property == nullptr || *property == nullptr) return RCX_E_ARGUMENT;
  ComponentProperty *record = *property;
  *property = nullptr;

  platform::HeapRelease(record->textBuffer);
  record->formatNumber = 0;
  record->formatRevision = 0;
  record->textSize = 0;
  record->textBuffer = nullptr;
  for (const char *&text : record->texts)
    text = nullptr;

  platform::HeapRelease(record);
  return RCX_OK;
}

} // namespace pyrtessel
