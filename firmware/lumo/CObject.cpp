// Object base and object tree.
#include "lumo/CObject.h"

#include <string.h>

#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace {
bool gFirstCheckDone;  // zero-initialised data
}

extern "C" void lumoFirstCheckRearm(void) { gFirstCheckDone = false; }

extern "C" bool lumoFirstCheck(void) {
  if (gFirstCheckDone) return false;
  gFirstCheckDone = true;
  return true;
}

// ---------------------------------------------------------------------------
// CObjectTree

CObjectTree* CObjectTree::base;
void (*CObjectTree::MutexGet)(void*);
void (*CObjectTree::MutexGive)(void*);
void* CObjectTree::mutexHandle;

void CObjectTree::Lock() {
  if (MutexGet != nullptr) MutexGet(mutexHandle);
}

void CObjectTree::Unlock() {
  if (MutexGive != nullptr) MutexGive(mutexHandle);
}

CObjectTree::CObjectTree(CObject* obj, CObjectTree* parentNode)
    : parent(nullptr), object(nullptr), children(nullptr), childCount(0) {
  if (lumoFirstCheck()) {
    base = nullptr;
    MutexGet = nullptr;
    MutexGive = nullptr;
    mutexHandle = nullptr;
  }
  Lock();
  if (obj != nullptr) {
    if (parentNode == nullptr) parentNode = Base();
    parent = parentNode;
    if (parentNode != nullptr) {
      sListNode* entry = static_cast<sListNode*>(_lumoMalloc(sizeof(sListNode)));
      if (entry != nullptr) {
        entry->child = this;
        entry->next = parentNode->children;
        parentNode->children = entry;
        parentNode->childCount += 1;
      } else {
        // Not listed: no parent to unlink from, and the object reports it
        // (CObject::InTree), since its parent's destruction would miss it.
        parent = nullptr;
      }
    }
  }
  object = obj;
  Unlock();
}

CObjectTree::~CObjectTree() {
  Lock();
  if (parent != nullptr) {
    for (sListNode** link = &parent->children; *link != nullptr; link = &(*link)->next) {
      if ((*link)->child == this) {
        sListNode* entry = *link;
        *link = entry->next;
        _lumoFree(entry);
        parent->childCount -= 1;
        break;
      }
    }
    parent = nullptr;
  }
  while (children != nullptr) {
    sListNode* entry = children;
    children = entry->next;
    childCount -= 1;
    CObjectTree* child = entry->child;
    _lumoFree(entry);
    child->parent = nullptr;  // already unlinked
    if (child->object != nullptr)
      delete child->object;  // destroys the child's node and its subtree
    else
      delete child;
  }
  Unlock();
  if (base != nullptr && base != this && base->childCount == 0) {
    CObjectTree* old = base;
    base = nullptr;
    delete old;
  } else if (base == this) {
    base = nullptr;
  }
}

void CObjectTree::Initialize(void (*lock)(void*), void (*unlock)(void*), void* handle) {
  Base();
  MutexGet = lock;
  MutexGive = unlock;
  mutexHandle = handle;
}

CObjectTree* CObjectTree::Base() {
  if (base == nullptr) {
    // The first node since start-up resets the class-wide state itself.
    CObjectTree* made = new CObjectTree(nullptr, nullptr);
    if (base == nullptr) base = made;
  }
  return base;
}

CObjectTree* CObjectTree::Child(int i) const {
  if (i < 0) return nullptr;
  Lock();
  CObjectTree* found = nullptr;
  sListNode* entry = children;
  for (int k = 0; entry != nullptr; ++k, entry = entry->next) {
    if (k == i) {
      found = entry->child;
      break;
    }
  }
  Unlock();
  return found;
}

CObjectTree* CObjectTree::Match(int (*fn)(CObject*, void*), void* argument) {
  Lock();
  CObjectTree* found = MatchInternal(fn, argument);
  Unlock();
  return found;
}

CObjectTree* CObjectTree::MatchInternal(int (*fn)(CObject*, void*), void* argument) {
  if (fn == nullptr) return nullptr;
  for (sListNode* entry = children; entry != nullptr; entry = entry->next) {
    CObjectTree* child = entry->child;
    if (child->object != nullptr && fn(child->object, argument) == 0) return child;
    CObjectTree* below = child->MatchInternal(fn, argument);
    if (below != nullptr) return below;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// CObject

lumoPrintFn CObject::infoOutputterDefault;

int CObject::InfoOutputterNull(char const*, ...) { return 0; }

CObject::CObject(char const* objName, CObject* parentObject) : magic(0), node(nullptr), infoOutputter(nullptr) {
  dbgLevel = 0;
  node = new CObjectTree(this, parentObject != nullptr ? parentObject->node : nullptr);
  size_t n = 0;
  if (objName != nullptr)
    while (n < kNameSize - 1 && objName[n] != '\0') ++n;
  if (n != 0) memcpy(name, objName, n);
  name[n] = '\0';
  magic = kLumoReadyCode;
  infoOutputter = infoOutputterDefault != nullptr ? infoOutputterDefault : InfoOutputterNull;
  DbgLevelSet(20);
}

CObject::~CObject() {
  magic = 0;
  CObjectTree* own = node;
  node = nullptr;
  delete own;
}

CObject* CObject::Parent() const {
  if (node == nullptr || node->Parent() == nullptr) return nullptr;
  return node->Parent()->Object();
}

int CObject::ChildTot() const { return node != nullptr ? (int)node->ChildCount() : 0; }

CObject* CObject::Child(int i) const {
  if (node == nullptr) return nullptr;
  CObjectTree* child = node->Child(i);
  return child != nullptr ? child->Object() : nullptr;
}

namespace {
int NameEquals(CObject* object, void* argument) { return strcmp(object->Name(), static_cast<char const*>(argument)); }
}  // namespace

CObject* CObject::GetByName(char const* text) {
  if (text == nullptr || CObjectTree::base == nullptr) return nullptr;
  CObjectTree* found = CObjectTree::base->Match(NameEquals, const_cast<char*>(text));
  return found != nullptr ? found->Object() : nullptr;
}

bool CObject::IsObject(void const* p) {
  if (p == nullptr) return false;
  return static_cast<CObject const*>(p)->magic == kLumoReadyCode;
}

char* CObject::NameAppend(char* dst, char const* suffix) const {
  lumo_snprintf(dst, kNameSize, "%s%s", name, suffix != nullptr ? suffix : "");
  return dst;
}

char* CObject::NameAppend(char* dst, char const* suffix, int number) const {
  lumo_snprintf(dst, kNameSize, "%s%s%02d", name, suffix != nullptr ? suffix : "", number);
  return dst;
}

char* CObject::NameAppend(char* dst, int number, char const* suffix) const {
  lumo_snprintf(dst, kNameSize, "%s%02d%s", name, number, suffix != nullptr ? suffix : "");
  return dst;
}

int CObject::Info() const {
  int n = 0;
  CObject const* parentObject = Parent();
  if (parentObject != nullptr)
    n += infoOutputter("OBJECT: %s child of %s\n", name, parentObject->name);
  else
    n += infoOutputter("OBJECT: %s\n", name);
  n += infoOutputter("  this = %p, children = %d, debug level = %d\n", (void const*)this, ChildTot(), dbgLevel);
  return n;
}

int CObject::Info(lumoPrintFn print) {
  infoOutputter =
      print != nullptr ? print : (infoOutputterDefault != nullptr ? infoOutputterDefault : InfoOutputterNull);
  int n = Info();
  infoOutputter = infoOutputterDefault != nullptr ? infoOutputterDefault : InfoOutputterNull;
  return n;
}

namespace {
int InfoWalk(CObjectTree* node, lumoPrintFn print) {
  int n = 0;
  for (CObjectTree::sListNode* e = node->Children(); e != nullptr; e = e->next) {
    if (e->child->Object() != nullptr) n += e->child->Object()->Info(print);
    n += InfoWalk(e->child, print);
  }
  return n;
}

void DbgWalk(CObjectTree* node, int level) {
  for (CObjectTree::sListNode* e = node->Children(); e != nullptr; e = e->next) {
    if (e->child->Object() != nullptr) e->child->Object()->DbgLevelSet(level);
    DbgWalk(e->child, level);
  }
}
}  // namespace

int CObject::InfoRecursive(lumoPrintFn print) {
  int n = Info(print);
  if (node != nullptr) {
    CObjectTree::Lock();
    n += InfoWalk(node, print);
    CObjectTree::Unlock();
  }
  return n;
}

int CObject::DbgRecursiveSet(int level) {
  if (node != nullptr) {
    CObjectTree::Lock();
    DbgWalk(node, level);
    CObjectTree::Unlock();
  }
  return DbgLevelSet(level);
}

int CObject::StringDelimiter(lumoPrintFn print, char const* title) {
  if (print == nullptr) return 0;
  char line[81];
  int n = 0;
  if (title != nullptr) {
    n = lumo_snprintf(line, 80, "- %s ", title);
    if (n > 79) n = 79;
  }
  for (int i = n; i < 79; ++i) line[i] = '-';
  line[79] = '\n';
  line[80] = '\0';
  int total = print("\n");
  total += print("%s", line);
  total += print("\n");
  return total;
}

// ---------------------------------------------------------------------------
// CRoot

CRoot* CRoot::instance;

CRoot::CRoot() : CObject("ROOT", nullptr) {}

CRoot::~CRoot() {
  if (instance == this) instance = nullptr;
}

CRoot* CRoot::Instance() {
  if (instance == nullptr) instance = new CRoot();
  return instance;
}
