// Every long-lived firmware object: a name, a debug level, an Info dump and a
// node in the object tree that records who created whom.
#pragma once

#include "lumo/CDbgBase.h"
#include "lumo/lumoTypes.h"

class CObject;

// One node per object (plus the base node, root of all top-level objects).
class CObjectTree : public CDbgBase {
 public:
  struct sListNode {
    CObjectTree* child;
    sListNode* next;
  };

  CObjectTree(CObject* object, CObjectTree* parent);
  ~CObjectTree() override;

  // Creates the base node when missing and installs the tree lock.
  static void Initialize(void (*lock)(void*), void (*unlock)(void*), void* handle);
  static CObjectTree* Base();

  CObjectTree* Child(int i) const;
  CObjectTree* Match(int (*fn)(CObject*, void*), void* argument);
  CObjectTree* MatchInternal(int (*fn)(CObject*, void*), void* argument);

  CObjectTree* Parent() const { return parent; }
  CObject* Object() const { return object; }
  u64 ChildCount() const { return childCount; }
  sListNode* Children() const { return children; }

  static void Lock();
  static void Unlock();

  static CObjectTree* base;
  static void (*MutexGet)(void*);
  static void (*MutexGive)(void*);
  static void* mutexHandle;

 private:
  CObjectTree* parent;
  CObject* object;
  sListNode* children;
  u64 childCount;
};

class CObject : public CDbgBase {
 public:
  CObject(char const* name, CObject* parent);
  ~CObject() override;

  // Prints the object's state through its info outputter.
  virtual int Info() const;

  CObject* Parent() const;
  int ChildTot() const;
  CObject* Child(int i) const;
  char const* Name() const { return name; }
  CObjectTree* Node() const { return node; }
  // Whether construction got the object its node in the tree, listed under
  // its parent (or the base node). One that did not would outlive its
  // parent's destruction: makers treat it as short of memory.
  bool InTree() const { return node != nullptr && node->Parent() != nullptr; }

  static CObject* GetByName(char const* name);
  static bool IsObject(void const* p);

  char* NameAppend(char* dst, char const* suffix) const;
  char* NameAppend(char* dst, char const* suffix, int number) const;
  char* NameAppend(char* dst, int number, char const* suffix) const;

  int Info(lumoPrintFn print);
  int InfoRecursive(lumoPrintFn print);
  int DbgRecursiveSet(int level);

  static int StringDelimiter(lumoPrintFn print, char const* title);
  static int InfoOutputterNull(char const*, ...);

  static lumoPrintFn infoOutputterDefault;

  enum { kNameSize = 32 };

 protected:
  u32 magic;
  CObjectTree* node;
  char name[kNameSize];
  lumoPrintFn infoOutputter;
};

// "ROOT": parent of objects that have no natural owner.
class CRoot : public CObject {
 public:
  static CRoot* Instance();
  static CRoot* instance;
  ~CRoot() override;

 private:
  CRoot();
};

// True on the first call after start-up, false afterwards.
extern "C" bool lumoFirstCheck(void);
// Back to the state of a fresh start (what clearing the zero-initialised
// data does on the device; the host build calls it at a cold start).
extern "C" void lumoFirstCheckRearm(void);

// A newly made object (a pool, a filter) when its construction got all it
// needed; otherwise it is deleted and null answered, as for an object the
// heap had no room for.
template <class T>
T* lumoReadyOrNull(T* object) {
  if (object != nullptr && !object->Ready()) {
    delete object;
    return nullptr;
  }
  return object;
}
