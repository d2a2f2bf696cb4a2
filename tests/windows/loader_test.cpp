// Loader test: a Windows host as the route manager is one. It loads
// pyrtessel.dll from a folder of its own with LoadLibraryW, finds the six
// exports by name with GetProcAddress, checks the identity record, and
// drives open, connect, disconnect and close of every driven router family
// through the operation table over the test kit's board and scan service.
// Only the kit's board and scan recorder are linked in: the component is
// reached through the Windows loader alone.
//
//   pyrtessel_loader_test.exe <path of pyrtessel.dll>
#include "component_loader.hpp"

#include "board.hpp"
#include "scan_recorder.hpp"

#include <pyrtessel/pyrtessel.h>
#include <pyrtessel_build_settings.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Every function that checks something reports into this one log, and a misfit doesn't stop the
// run unless the next step needs the value just checked. `main` loads the component twice through
// `WithComponent`, which hands the resolved exports to a body and unloads the DLL afterwards. The
// first body checks the identity record and drives the families, the second only the identity
// record. The counts add up over both loads, and `finish` turns them into the exit code.
host::CheckLog checks("loader test");

constexpr std::uint32_t kFullSequence = 0; // any mode but 1 and 3
// The two path values differ, so `HasPathSelection` can't take the path of a connect for that of a
// disconnect.
constexpr std::uint64_t kConnectedPath = 0x1234;
constexpr std::uint64_t kDisconnectedPath = 0x1200;
constexpr std::uint32_t kSubpathAddress = 3;
constexpr std::uint32_t kReadBackAllSet = 0xFFFFFFFFu; // every status and ready bit reads 1
constexpr std::uint32_t kScanFinishCode = 12;

std::string Decimal(unsigned value) { return std::to_string(value); }

// The identity record's 23 texts as this build's settings make them.
std::vector<std::string> ExpectedIdentityTexts() {
  // The order is the slot order of the record: `CheckIdentityRecord` compares entry i with
  // `texts[i]`, so an entry added, dropped or moved here shifts every comparison after it. The
  // product version fills slots 4 to 7 and the file version slots 9 to 12, each number as a
  // decimal text of its own.
  return {
      PYRTESSEL_LEGAL_NOTICE,
      PYRTESSEL_COMPANY,
      PYRTESSEL_DIVISION,
      PYRTESSEL_PRODUCT,
      Decimal(PYRTESSEL_PRODUCT_VERSION_MAJOR),
      Decimal(PYRTESSEL_PRODUCT_VERSION_MINOR),
      Decimal(PYRTESSEL_PRODUCT_VERSION_PATCH),
      Decimal(PYRTESSEL_PRODUCT_VERSION_BUILD),
      PYRTESSEL_FILE_DESCRIPTION,
      Decimal(PYRTESSEL_FILE_VERSION_MAJOR),
      Decimal(PYRTESSEL_FILE_VERSION_MINOR),
      Decimal(PYRTESSEL_FILE_VERSION_PATCH),
      Decimal(PYRTESSEL_FILE_VERSION_BUILD),
      PYRTESSEL_BUILD_DATE,
      PYRTESSEL_BUILD_TIME,
      "the route controller library",
      "the ORBEX library for route control",
      "RCX",
      "route control",
      "pyrtessel.dll",
      "RTR",
      "route manager",
      "pyrroute.dll",
  };
}

// Lower-case file names of the modules loaded in this process.
std::set<std::wstring> LoadedModules() {
  // Process id 0 in the snapshot call means the calling process. If no snapshot can be taken, the
  // set comes back empty.
  std::set<std::wstring> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  MODULEENTRY32W entry{};
  // Module32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    std::wstring name = entry.szModule;
    // `WithComponent` looks names up by exact match, so both of its snapshots need one spelling
    // whatever case the loader reports.
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    names.insert(name);
  }
  CloseHandle(snapshot);
  return names;
}

// Walks the record's texts as one packed buffer: slot 0 must start at `textBuffer`, and each later
// text right behind the terminator of the one before. The record is given back at the end, so the
// exports must still be loaded while this runs.
void CheckIdentityRecord(const host::Exports &rcx) {
  ComponentProperty *property = nullptr;
  if (!checks.equal(rcx.CreateProperty(&property), RCX_OK, "RCX_CreateProperty")) return;
  if (!checks.check(property != nullptr, "RCX_CreateProperty stores a record")) return;
  checks.equal(property->formatNumber, 2, "identity format number");
  checks.equal(property->formatRevision, 18, "identity format revision");

  const std::vector<std::string> expected = ExpectedIdentityTexts();
  std::uint64_t expectedSize = 0;
  // Where the next text has to start. It advances by the length of the text actually found, not of
  // the expected one, so a text with wrong content is reported once and doesn't make the slots
  // after it look misplaced. Slot 17, "RCX", takes 3 characters and a terminator, so slot 18 must
  // start 4 bytes further on.
  const char *next = property->textBuffer;
  for (std::size_t slot = 0; slot < expected.size(); ++slot) {
    const std::string where = "identity slot " + std::to_string(slot);
    checks.check(property->texts[slot] == next, where + " follows the previous text in the buffer");
    // A null text has already been logged by the position check, since `next` isn't null for a
    // valid buffer; reading it would crash. Its length is then left out of `expectedSize` too.
    if (property->texts[slot] == nullptr) continue;
    checks.equal(property->texts[slot], expected[slot], where);
    next = property->texts[slot] + std::strlen(property->texts[slot]) + 1;
    expectedSize += expected[slot].size() + 1;
  }
  // The size counts the terminator of every text, the last one included.
  checks.equal(static_cast<std::int64_t>(property->textSize),
               static_cast<std::int64_t>(expectedSize), "identity text size");

  checks.equal(rcx.DeleteProperty(&property), RCX_OK, "RCX_DeleteProperty");
  checks.check(property == nullptr, "RCX_DeleteProperty clears the variable");
  // The variable was cleared by the first delete, so this second call passes a pointer to a null
  // record and must be refused with an argument error.
  checks.equal(rcx.DeleteProperty(&property), RCX_E_ARGUMENT, "RCX_DeleteProperty on null");
}

// The calls one route operation made, from `first` on.
std::vector<kit::ScanCall> CallsSince(const kit::ScanRecorder &scan, std::size_t first) {
  // The slice is a copy, so it stays as it was while later operations make the log grow.
  return {scan.log().begin() + static_cast<std::ptrdiff_t>(first), scan.log().end()};
}

bool HasPathSelection(const std::vector<kit::ScanCall> &calls, std::uint64_t path) {
  for (const kit::ScanCall &call : calls)
    if (call.op == kit::ScanOp::SelectPath && call.pathValue == path) return true;
  return false;
}

// A driven family's operation scans and ends with the dispatcher's
// ScanFinish; a pass-through family's makes no call at all.
void CheckOperationCalls(const std::string &what, const std::vector<kit::ScanCall> &calls,
                         bool driven) {
  if (!driven) {
    checks.equal(static_cast<std::int64_t>(calls.size()), 0, what + ": scan service calls");
    return;
  }
  // Returning here keeps `back()` from being called on an empty vector.
  if (!checks.check(!calls.empty(), what + " reaches the scan service")) return;
  checks.check(calls.back().op == kit::ScanOp::Control &&
                   calls.back().controlCode == kScanFinishCode,
               what + " ends with ScanFinish");
}

// `keyword` is what the test board stores for the router device, and `driven` picks what
// `CheckOperationCalls` demands. A family with `driven` false must still answer RCX_OK to every
// operation, but without a single scan call.
struct Family {
  const char *keyword;
  bool driven;
};

// Eight driven families and one pass-through, `relay_fd`. Each entry gets a full create, open,
// connect, disconnect, close and delete run.
const Family kFamilies[] = {
    {"linkmux_p", true},      {"warden", true},         {"linkmux_q", true},
    {"linkmux_r", true},      {"linkmux_r_lite", true}, {"linkmux_s", true},
    {"linkmux_s_lite", true}, {"linkmux_t", true},      {"relay_fd", false},
};

// Runs one family through its whole life on a board and a recorder of its own, so no record or
// scan call carries over from the family before. The table is shared by all families; what belongs
// to one run hangs on the handle.
void DriveFamily(const host::Exports &rcx, const RouteControlInterface &table,
                 const Family &family) {
  const std::string name = family.keyword;
  // The handle is created with the tables and contexts of `board` and `scan`. Both are locals that
  // live until the function returns, so they outlast the handle, which is deleted further down.
  kit::Board board;
  board.settings({{"ORBEX.ECOM_DRVR", "abc"}, {"ORBEX.ECOM_PORT", "1"}});
  const std::uint32_t router = board.device("router0", family.keyword);
  const std::uint32_t core = board.device("core0", "cpu");
  const std::uint32_t subpath =
      board.subpath("core0_path", router, {core},
                    {{"SUBPATH.TYPE", "legacy"}, {"SUBPATH.ADDRESS", kSubpathAddress}});
  kit::ScanRecorder scan;
  scan.defaultCapture(kReadBackAllSet);

  CreateHandleParams params{};
  params.instance = 1;
  params.scanTable = scan.table();
  params.scanContext = scan.context();
  params.databaseTable = board.table();
  params.databaseContext = board.context();

  RouteControlHandle *handle = nullptr;
  const std::int32_t created = rcx.CreateHandle(&handle, &params);
  checks.equal(created, RCX_OK, name + ": RCX_CreateHandle");
  // The operations need a valid handle, so they run only after a successful create. Deletion and
  // the record checks below run in either case.
  if (created == RCX_OK) {
    checks.check(*board.cell(subpath) != nullptr, name + ": the subpath carries its record");
    const std::uint32_t routerIndex = board.deviceIndex(router);

    // The log keeps growing over the handle's life. Noting its size before each operation lets
    // `CallsSince` cut out that operation's calls alone: with 5 calls logged before and 12 after,
    // the slice holds the last 7.
    std::size_t mark = scan.log().size();
    checks.equal(table.OpenRouter(handle, kFullSequence, routerIndex), RCX_OK, name + ": open");
    CheckOperationCalls(name + ": open", CallsSince(scan, mark), family.driven);

    mark = scan.log().size();
    checks.equal(
        table.ConnectSubpaths(handle, kFullSequence, routerIndex, kConnectedPath, &subpath, 1),
        RCX_OK, name + ": connect");
    // Kept in a variable because two checks read it: the closing ScanFinish, and for driven
    // families the path selection as well.
    const std::vector<kit::ScanCall> connect = CallsSince(scan, mark);
    CheckOperationCalls(name + ": connect", connect, family.driven);
    if (family.driven)
      checks.check(HasPathSelection(connect, kConnectedPath),
                   name + ": connect hands the new path to the scan service");

    mark = scan.log().size();
    checks.equal(table.DisconnectSubpaths(handle, kFullSequence, routerIndex, kDisconnectedPath,
                                          &subpath, 1),
                 RCX_OK, name + ": disconnect");
    const std::vector<kit::ScanCall> disconnect = CallsSince(scan, mark);
    CheckOperationCalls(name + ": disconnect", disconnect, family.driven);
    if (family.driven)
      checks.check(HasPathSelection(disconnect, kDisconnectedPath),
                   name + ": disconnect hands the new path to the scan service");

    mark = scan.log().size();
    checks.equal(table.CloseRouter(handle, kFullSequence, routerIndex), RCX_OK, name + ": close");
    CheckOperationCalls(name + ": close", CallsSince(scan, mark), family.driven);

    // Checked once over the whole log of this handle; the text in `why` becomes part of the
    // message.
    std::string why;
    checks.check(scan.wellFormed(&why), name + ": scan requests well formed: " + why);
  }

  checks.equal(rcx.DeleteHandle(&handle), RCX_OK, name + ": RCX_DeleteHandle");
  checks.check(handle == nullptr, name + ": RCX_DeleteHandle clears the variable");
  // Covers the router and the core as well as the subpath: after the delete, no item on the board
  // may still hold a record.
  for (std::uint32_t item : {router, core, subpath})
    checks.check(*board.cell(item) == nullptr,
                 name + ": item " + std::to_string(item) + " released its record");
}

// The table is fetched once, used for every family and deleted only after the last handle is gone.
void DriveEveryFamily(const host::Exports &rcx) {
  RouteControlInterface *table = nullptr;
  if (!checks.equal(rcx.CreateInterface(&table), RCX_OK, "RCX_CreateInterface")) return;
  if (!checks.check(table != nullptr, "RCX_CreateInterface stores a table")) return;
  checks.check(table->OpenRouter && table->CloseRouter && table->ConnectSubpaths &&
                   table->DisconnectSubpaths,
               "every operation slot is filled");

  for (const Family &family : kFamilies)
    DriveFamily(rcx, *table, family);

  checks.equal(rcx.DeleteInterface(&table), RCX_OK, "RCX_DeleteInterface");
  checks.check(table == nullptr, "RCX_DeleteInterface clears the variable");
  checks.equal(rcx.DeleteInterface(&table), RCX_E_ARGUMENT, "RCX_DeleteInterface on null");
}

// Loads the component, runs `body` on its exports, and unloads it.
template <typename Body> void WithComponent(const std::wstring &path, Body body) {
  // Must be taken before LoadLibraryW, since the difference between this set and a later one is
  // what the load brought in.
  const std::set<std::wstring> before = LoadedModules();
  HMODULE module = LoadLibraryW(path.c_str());
  if (!checks.check(module != nullptr, "LoadLibraryW " + host::Narrow(path) + " (error " +
                                           std::to_string(GetLastError()) + ")"))
    return;

  // The component brings no module of its own along: everything it imports
  // (KERNEL32 and the C runtime) is in the host process already.
  for (const std::wstring &loaded : LoadedModules())
    if (before.count(loaded) == 0)
      checks.equal(host::Narrow(loaded), "pyrtessel.dll", "module loaded with the component");
  // Compared as the loader reports it, without the lower-casing done for the module set, so a file
  // name in other case is a misfit.
  checks.equal(host::Narrow(host::FileNameOf(host::ModuleFileName(module))), "pyrtessel.dll",
               "file name of the loaded module");

  // These pointers lead into the DLL and go stale with FreeLibrary below, so the body has to
  // finish with every object it got from them before it returns.
  host::Exports rcx;
  const char *missing = nullptr;
  if (checks.check(host::ResolveExports(module, &rcx, &missing),
                   std::string("GetProcAddress ") + (missing ? missing : "")))
    body(rcx);

  checks.check(FreeLibrary(module) != 0, "FreeLibrary");
  // GetModuleHandleW adds no reference, so null here shows that the count dropped to zero. Were
  // the DLL still mapped, the second load in `main` would only raise the count and not run its
  // start-up again.
  checks.check(GetModuleHandleW(L"pyrtessel.dll") == nullptr, "the component is unloaded");
}

} // namespace

int main(int argc, char **argv) {
  // Exit code 2 marks wrong usage, apart from the 0 and 1 that `finish` returns.
  if (argc != 2) {
    std::printf("usage: pyrtessel_loader_test <path of pyrtessel.dll>\n");
    return 2;
  }
  // `argv` arrives in the process's ANSI code page, not in the UTF-8 that `Widen` assumes by
  // default.
  const std::wstring path = host::Widen(argv[1], CP_ACP);

  WithComponent(path, [](const host::Exports &rcx) {
    CheckIdentityRecord(rcx);
    DriveEveryFamily(rcx);
  });
  // A second load starts the component afresh: its start-up runs again.
  WithComponent(path, [](const host::Exports &rcx) { CheckIdentityRecord(rcx); });
  return checks.finish();
}
