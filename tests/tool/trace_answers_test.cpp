// The stand-in answers every export call as the real library does: each
// case runs once against the library and once against the stand-in in
// front of a copy of it, and the statuses and what the caller's variables
// hold afterwards must be the same.
#include "trace_support.hpp"

#include <gtest/gtest.h>
#include <pyrtessel/pyrtessel.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

namespace hosttest {
namespace {

// One loaded library's exports, looked up by name. A failed load leaves them all null, so module
// must be checked before anything is called through them.
struct Exports {
  void *module = nullptr;
  RCX_CreatePropertyFn createProperty = nullptr;
  RCX_DeletePropertyFn deleteProperty = nullptr;
  RCX_CreateInterfaceFn createInterface = nullptr;
  RCX_DeleteInterfaceFn deleteInterface = nullptr;
  RCX_CreateHandleFn createHandle = nullptr;
  RCX_DeleteHandleFn deleteHandle = nullptr;
};

// A missing symbol comes back as null without failing the test. Copying the bytes avoids a cast
// from an object pointer to a function pointer, which C++ supports only conditionally.
template <typename Fn> Fn Resolve(void *module, const char *name) {
  void *symbol = dlsym(module, name);
  Fn fn = nullptr;
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

Exports Load(const std::string &path) {
  Exports e;
  // RTLD_LOCAL keeps one library's export names out of the other's symbol lookups, and RTLD_NOW
  // makes an unresolved function fail here, not in a later call.
  e.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(e.module, nullptr) << dlerror();
  if (!e.module) return e;
  e.createProperty = Resolve<RCX_CreatePropertyFn>(e.module, "RCX_CreateProperty");
  e.deleteProperty = Resolve<RCX_DeletePropertyFn>(e.module, "RCX_DeleteProperty");
  e.createInterface = Resolve<RCX_CreateInterfaceFn>(e.module, "RCX_CreateInterface");
  e.deleteInterface = Resolve<RCX_DeleteInterfaceFn>(e.module, "RCX_DeleteInterface");
  e.createHandle = Resolve<RCX_CreateHandleFn>(e.module, "RCX_CreateHandle");
  e.deleteHandle = Resolve<RCX_DeleteHandleFn>(e.module, "RCX_DeleteHandle");
  return e;
}

// What a case saw: statuses, and whether a variable held null, in order.
using Answers = std::vector<std::int32_t>;
// Addresses differ between two runs, so only whether a pointer is null can be compared.
constexpr std::int32_t kNull = 1000, kNotNull = 1001;
std::int32_t Held(const void *variable) { return variable ? kNotNull : kNull; }

// run must push its answers in a fixed order, because the two vectors are compared position by
// position.
struct Case {
  const char *what;
  std::function<Answers(const Exports &)> run;
};

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases{
      {"identity record created, deleted twice, null address",
       [](const Exports &e) {
         ComponentProperty *p = nullptr;
         // Braced initialisers run left to right, so Held(p) sees what the creation stored.
         Answers a{e.createProperty(&p), Held(p)};
         // The record is read before its deletion; -1 takes the field's place when none was
         // created.
         a.push_back(p ? static_cast<std::int32_t>(p->formatNumber) : -1);
         a.push_back(e.deleteProperty(&p));
         a.push_back(Held(p));
         a.push_back(e.deleteProperty(&p));
         a.push_back(e.createProperty(nullptr));
         a.push_back(e.deleteProperty(nullptr));
         return a;
       }},
      {"two tables, deleted in turn and twice, null address",
       [](const Exports &e) {
         RouteControlInterface *t1 = nullptr, *t2 = nullptr;
         Answers a{e.createInterface(&t1), e.createInterface(&t2), Held(t1), Held(t2)};
         a.push_back(t1 && t1->OpenRouter ? t1->OpenRouter(nullptr, 0, 0) : -1);
         a.push_back(e.deleteInterface(&t1));
         a.push_back(Held(t1));
         a.push_back(e.deleteInterface(&t1));
         // The second table is used after the first was deleted twice, which shows whether one
         // deletion disturbs another table.
         a.push_back(t2 && t2->ConnectSubpaths ? t2->ConnectSubpaths(nullptr, 0, 0, 0, nullptr, 0)
                                               : -1);
         a.push_back(e.deleteInterface(&t2));
         a.push_back(e.createInterface(nullptr));
         a.push_back(e.deleteInterface(nullptr));
         return a;
       }},
      {"handle creation refused: null address, null parameters, bad instance, missing tables",
       [](const Exports &e) {
         Answers a;
         RouteControlHandle *h = nullptr;
         CreateHandleParams params{};
         a.push_back(e.createHandle(nullptr, &params));
         a.push_back(e.createHandle(&h, nullptr));
         a.push_back(Held(h));
         // params stays zeroed but for instance, and h carries over between rounds. Each round
         // adds four answers; with three before the loop and two after it, the vector holds 3 + 3
         // * 4 + 2 = 17.
         for (std::uint32_t instance : {0u, 24u, 1u}) {
           params.instance = instance;
           a.push_back(e.createHandle(&h, &params));
           a.push_back(Held(h));
           a.push_back(e.deleteHandle(&h));
           a.push_back(Held(h));
         }
         a.push_back(e.deleteHandle(&h));
         a.push_back(e.deleteHandle(nullptr));
         return a;
       }},
  };
  return cases;
}

TEST(TraceAnswers, EveryExportAnswersAsTheRealLibrary) {
  TraceFolder folder;
  ScopedEnvironment logFile("PYRTESSEL_TRACE_FILE", folder.log());
  const Exports real = Load(PYRTESSEL_LIBRARY);
  const Exports standIn = Load(folder.standIn());
  ASSERT_TRUE(real.module && standIn.module);
  // Equal addresses would mean that both loads reached the same function, and the library would be
  // compared with itself.
  ASSERT_NE(real.createHandle, standIn.createHandle);
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(standIn), c.run(real));
  }
}

} // namespace
} // namespace hosttest
