# Lists who makes each framework-heap allocation of an injected-fault window,
# numbered as lumoHeapFailAfter counts them: the way to find the `after` of a
# named allocation in StartHeapTest.cpp when allocations are added or moved.
#
#   gdb -batch -ex 'set $out="/tmp/owners.txt"' -x heap_call_owners.py \
#       --args build/tests/firmware/controller/isp_controller_test \
#       --gtest_filter='Points/StartHeapFault.*/OneAtTheCaptureStartsCopy'
#
# Each line is "<number> <frame> < <caller> < ...". From lumoHeapFailAfter to
# lumoHeapFailNone the injected failure is switched off, so the case's START
# runs whole and the list is its full set-up (the case itself then fails: it
# expects the refusal it no longer gets).
import gdb

state = {"base": None, "on": False}
out = open(gdb.convenience_variable("out").string(), "w")


class FailAfter(gdb.Breakpoint):
    def stop(self):
        state["base"] = int(gdb.parse_and_eval("'(anonymous namespace)::gMallocCalls'"))
        state["on"] = True
        return False


class FailNone(gdb.Breakpoint):
    def stop(self):
        state["on"] = False
        return False


class Malloc(gdb.Breakpoint):
    def stop(self):
        if not state["on"]:
            return False
        # Only the firmware's own heap counts calls.
        if int(gdb.parse_and_eval("heap")) != int(gdb.parse_and_eval("&'(anonymous namespace)::gHeap'")):
            return False
        gdb.execute("set var '(anonymous namespace)::gFailArmed' = 0")
        call = int(gdb.parse_and_eval("'(anonymous namespace)::gMallocCalls'")) - state["base"]
        frame = gdb.newest_frame().older()
        names = []
        depth = 0
        while frame is not None and depth < 9:
            name = frame.name() or "?"
            if not name.startswith("_lumo") and not name.startswith("operator"):
                names.append("%s:%d" % (name, frame.find_sal().line))
            frame = frame.older()
            depth += 1
        out.write("%d %s\n" % (call, " < ".join(names)))
        return False


gdb.execute("set breakpoint pending on")
FailAfter("lumoHeapFailAfter")
FailNone("lumoHeapFailNone")
Malloc("general_malloc")
gdb.execute("run")
out.close()
