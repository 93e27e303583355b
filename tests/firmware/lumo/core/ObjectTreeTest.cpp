// Objects, the object tree, lookups, walks and cascading destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwtest/capture.h"
#include "lumo/CObject.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {

// Names in the order in which the Tracked destructors ran; SetUp empties it.
std::vector<std::string> gDestroyed;

class Tracked : public CObject {
 public:
  Tracked(char const* n, CObject* p) : CObject(n, p) {}
  // A derived destructor runs before that of its base, so an object notes its name before
  // CObject's destructor goes on to its children.
  ~Tracked() override { gDestroyed.push_back(Name()); }
};

class ObjectTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    gDestroyed.clear();
    fwtest::Printed().clear();
  }
};

// The base node stands above the objects made without a parent. It is no object itself, which is
// why Parent() gives null for them while the base still counts them as children.
TEST_F(ObjectTree, TheFirstObjectMakesTheBaseNodeAndTheLastOneRemovesIt) {
  EXPECT_EQ(CObjectTree::base, nullptr);
  Tracked* a = new Tracked("A", nullptr);
  ASSERT_NE(CObjectTree::base, nullptr);
  EXPECT_EQ(CObjectTree::MutexGet, nullptr);  // no lock before the kernel runs
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(CObjectTree::base->ChildCount(), 1u);
  Tracked* b = new Tracked("B", nullptr);
  delete a;
  EXPECT_NE(CObjectTree::base, nullptr);
  // Taken while B and the base node both still exist, so the drop after the last delete covers
  // what the tree held for them.
  uint64_t used = lumoHeapDescriptor()->allocated;
  delete b;
  EXPECT_EQ(CObjectTree::base, nullptr);
  EXPECT_LT(lumoHeapDescriptor()->allocated, used);
  // The next object makes a new base node.
  Tracked c("C", nullptr);
  EXPECT_NE(CObjectTree::base, nullptr);
}

// A new child goes to the front of its parent's list, so index 0 is the latest one. An index
// outside the list, negative or too high, gives null.
TEST_F(ObjectTree, ChildrenAreListedNewestFirst) {
  Tracked* p = new Tracked("P", nullptr);
  Tracked* c1 = new Tracked("C1", p);
  Tracked* c2 = new Tracked("C2", p);
  EXPECT_EQ(p->ChildTot(), 2);
  EXPECT_EQ(p->Child(0), c2);
  EXPECT_EQ(p->Child(1), c1);
  EXPECT_EQ(p->Child(2), nullptr);
  EXPECT_EQ(p->Child(-1), nullptr);
  EXPECT_EQ(c1->Parent(), p);
  delete c2;
  EXPECT_EQ(p->ChildTot(), 1);
  EXPECT_EQ(p->Child(0), c1);
  delete p;
}

TEST_F(ObjectTree, DestroyingAnObjectDestroysItsSubtreeFirst) {
  Tracked* root = new Tracked("R", nullptr);
  Tracked* a = new Tracked("A", root);
  new Tracked("A1", a);
  new Tracked("A2", a);
  new Tracked("B", root);
  Tracked* other = new Tracked("O", nullptr);
  uint64_t freeBefore = lumoHeapDescriptor()->free;
  delete root;
  // Each parent stands before its children because its name is noted before the cascade starts.
  // Siblings go newest first: B before A, and A2 before A1. The unrelated object O is not touched.
  EXPECT_EQ(gDestroyed, (std::vector<std::string>{"R", "B", "A", "A2", "A1"}));
  EXPECT_EQ(CObject::GetByName("A1"), nullptr);
  EXPECT_EQ(CObject::GetByName("O"), other);
  EXPECT_GT(lumoHeapDescriptor()->free, freeBefore);
  delete other;
  EXPECT_EQ(lumoHeapDescriptor()->allocated, 0u);  // nodes and list nodes all given back
}

// The walk visits P, the newer X, the older X and then Y below it. A name used twice therefore
// finds the newer object, and the comparison is case-sensitive.
TEST_F(ObjectTree, LookupsWalkPreOrderNewestFirst) {
  Tracked* p = new Tracked("P", nullptr);
  Tracked* older = new Tracked("X", p);
  Tracked* below = new Tracked("Y", older);
  Tracked* newer = new Tracked("X", p);
  EXPECT_EQ(CObject::GetByName("X"), newer);
  EXPECT_EQ(CObject::GetByName("Y"), below);
  EXPECT_EQ(CObject::GetByName("P"), p);
  EXPECT_EQ(CObject::GetByName("Z"), nullptr);
  EXPECT_EQ(CObject::GetByName(nullptr), nullptr);
  EXPECT_EQ(CObject::GetByName("x"), nullptr);
  // The callback returns 0 for a hit and anything else to go on. Match hands back the tree node,
  // from which Object() leads to the object.
  CObjectTree* found = p->Node()->Match([](CObject* o, void* arg) { return o == arg ? 0 : 1; }, below);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Object(), below);
  delete p;
}

// The objects live on the stack here, and only their tree nodes come from the heap. A null name is
// stored as an empty one.
TEST_F(ObjectTree, NamesAreCutTo31Characters) {
  std::string longName(40, 'n');
  Tracked o(longName.c_str(), nullptr);
  EXPECT_EQ(std::string(o.Name()), std::string(31, 'n'));
  Tracked empty(nullptr, nullptr);
  EXPECT_STREQ(empty.Name(), "");
}

// The number is written with at least two digits: 3 becomes 03, while 100 keeps its three. The
// order of the arguments decides whether it stands before or after the text.
TEST_F(ObjectTree, NameAppendFormsChannelNames) {
  Tracked o("Flow", nullptr);
  char dst[32];
  EXPECT_STREQ(o.NameAppend(dst, "FSMCh", 3), "FlowFSMCh03");
  EXPECT_STREQ(o.NameAppend(dst, 3, "FSM"), "Flow03FSM");
  EXPECT_STREQ(o.NameAppend(dst, "Out", 100), "FlowOut100");
  EXPECT_STREQ(o.NameAppend(dst, "Pipe"), "FlowPipe");
  std::string longer(30, 's');
  // "Flow" and 30 letters make 34 characters, more than the 31 that fit beside the NUL, so the end
  // of the text and the whole number are cut off.
  EXPECT_EQ(std::string(o.NameAppend(dst, longer.c_str(), 7)), ("Flow" + longer).substr(0, 31));
}

TEST_F(ObjectTree, IsObjectTestsTheMarker) {
  Tracked* o = new Tracked("O", nullptr);
  EXPECT_TRUE(CObject::IsObject(o));
  EXPECT_FALSE(CObject::IsObject(nullptr));
  // The block is as large as a real CObject, so a marker read at any member's place stays within
  // it. Its zero bytes do not match the marker.
  alignas(16) unsigned char junk[sizeof(CObject)] = {};
  EXPECT_FALSE(CObject::IsObject(junk));
  delete o;
}

// Both setters return the level that the object had before the call, hence 20 and then 5. P is on
// the stack, and its destructor also destroys C and G.
TEST_F(ObjectTree, DebugLevelsStartAt20AndCanBeSetRecursively) {
  Tracked p("P", nullptr);
  Tracked* c = new Tracked("C", &p);
  Tracked* g = new Tracked("G", c);
  EXPECT_EQ(p.DbgLevelGet(), 20);
  EXPECT_EQ(p.DbgLevelSet(5), 20);
  EXPECT_EQ(p.DbgRecursiveSet(30), 5);
  EXPECT_EQ(c->DbgLevelGet(), 30);
  EXPECT_EQ(g->DbgLevelGet(), 30);
  EXPECT_EQ(p.SpecialFn(1, 2, 3, 4), 0);
}

TEST_F(ObjectTree, InfoPrintsTheObjectsAndTheirPlaceInTheTree) {
  Tracked* p = new Tracked("P", nullptr);
  Tracked* c = new Tracked("C", p);
  // Without a default outputter nothing is printed.
  EXPECT_EQ(p->Info(), 0);
  // The outputter given here serves this call only. Info() right after it prints nothing again,
  // because the default is still null.
  int n = p->InfoRecursive(fwtest::CapturePrint);
  char want[512];
  // The expected text is made with the firmware's own formatter, so %p looks the same on both
  // sides.
  lumo_snprintf(want, sizeof want,
                "OBJECT: P\n  this = %p, children = 1, debug level = 20\n"
                "OBJECT: C child of P\n  this = %p, children = 0, debug level = 20\n",
                (void*)p, (void*)c);
  EXPECT_EQ(fwtest::Printed(), want);
  EXPECT_EQ(n, (int)fwtest::Printed().size());
  // The default outputter is back after the call.
  fwtest::Printed().clear();
  EXPECT_EQ(p->Info(), 0);
  EXPECT_EQ(fwtest::Printed(), "");
  CObject::infoOutputterDefault = fwtest::CapturePrint;
  p->Info(nullptr);
  EXPECT_NE(fwtest::Printed(), "");
  // The default is static and would outlive this test, so it is set back to null.
  CObject::infoOutputterDefault = nullptr;
  delete p;
}

// The result counts everything printed: a newline, 79 characters and two more newlines make 82.
// The title "- TASKS " takes 8 of the 79, which leaves 71 dashes. A title that is too long is cut
// to 77 characters behind "- ", and a null one leaves dashes only.
TEST_F(ObjectTree, StringDelimiterPrintsA79CharacterLine) {
  EXPECT_EQ(CObject::StringDelimiter(nullptr, "x"), 0);
  int n = CObject::StringDelimiter(fwtest::CapturePrint, "TASKS");
  std::string title = "- TASKS ";
  EXPECT_EQ(fwtest::Printed(), "\n" + title + std::string(79 - title.size(), '-') + "\n\n");
  EXPECT_EQ(n, 82);
  fwtest::Printed().clear();
  CObject::StringDelimiter(fwtest::CapturePrint, std::string(100, 't').c_str());
  EXPECT_EQ(fwtest::Printed(), "\n- " + std::string(77, 't') + "\n\n");
  fwtest::Printed().clear();
  CObject::StringDelimiter(fwtest::CapturePrint, nullptr);
  EXPECT_EQ(fwtest::Printed(), "\n" + std::string(79, '-') + "\n\n");
}

// The depth rises with each lock and falls with each unlock. The maximum shows whether the lock
// was taken again while already held.
int gLockDepth, gMaxLockDepth, gLockCalls;
void TestLock(void*) {
  ++gLockCalls;
  if (++gLockDepth > gMaxLockDepth) gMaxLockDepth = gLockDepth;
}
void TestUnlock(void*) { --gLockDepth; }

TEST_F(ObjectTree, TheInstalledLockGuardsChangesAndNestsOnDestruction) {
  Tracked* p = new Tracked("P", nullptr);
  // P is made before the lock is installed, so the calls counted below come from later work on the
  // tree.
  CObjectTree::Initialize(TestLock, TestUnlock, nullptr);
  Tracked* c = new Tracked("C", p);
  new Tracked("G", c);
  EXPECT_GT(gLockCalls, 0);
  EXPECT_EQ(CObject::GetByName("G")->Parent(), c);
  // Cleared so that the maximum checked below comes from the delete alone.
  gMaxLockDepth = 0;
  delete p;
  EXPECT_EQ(gLockDepth, 0);
  EXPECT_GE(gMaxLockDepth, 2);  // the subtree is destroyed with the lock taken again
}

TEST_F(ObjectTree, AnObjectWhoseNodeCannotBeMadeStaysAliveOutsideTheTree) {
  Tracked parent("P", nullptr);
  // Exhaust the heap.
  while (_lumoMalloc(64 * 1024) != nullptr) {
  }
  // The large requests leave gaps smaller than 64 KiB, and this loop uses those up too. With them
  // still free, a tree node could be made after all.
  while (_lumoMalloc(64) != nullptr) {
  }
  {
    // On the stack, since the heap has no room for it. Only the node is missing: the object keeps
    // its name and marker, but the parent does not count it and lookups do not find it.
    Tracked orphan("Orphan", &parent);
    EXPECT_STREQ(orphan.Name(), "Orphan");
    EXPECT_EQ(parent.ChildTot(), 0);
    EXPECT_EQ(CObject::GetByName("Orphan"), nullptr);
    EXPECT_EQ(orphan.Parent(), nullptr);
    EXPECT_TRUE(CObject::IsObject(&orphan));
    // Creating on the heap now gives nothing and constructs nothing.
    EXPECT_EQ(new Tracked("X", &parent), nullptr);
  }
  EXPECT_EQ(parent.ChildTot(), 0);
}

// The instance pointer is null until the first Instance() call, which makes the object. Later
// calls return the same one, and lookups by name find it like any other object.
TEST_F(ObjectTree, RootIsMadeOnceOnFirstUse) {
  EXPECT_EQ(CRoot::instance, nullptr);
  CRoot* r = CRoot::Instance();
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->Name(), "ROOT");
  EXPECT_EQ(CRoot::Instance(), r);
  EXPECT_EQ(CObject::GetByName("ROOT"), r);
  EXPECT_TRUE(lumoFirstCheck() == false);  // the first node already asked
}

}  // namespace
