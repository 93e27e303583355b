# Self cost (Ir) of a callgrind dump by the part of the tree its source lies
# in: the firmware, the kernel, the board, the host model, the world's raw
# render, the ISP model, the chips' models, the program driving
# them (bench/, tests/, tools/) and the libraries (C, C++ and the rest). Names
# of files are compressed in the dump: "(n) name" defines one, "(n)" uses it.
# Costs of calls (the line after "calls=") are the callee's, not counted here.
# With -v scheme=tof the firmware and the models are split for the
# time-of-flight path: its own capture code (the frame sequences, the
# sequence set's hooks, timing and frame sync), the rest of capture, the
# controller, the rest of the firmware, the test driver of the sensor, the
# sensor's model and the receivers' model; the rest as without a scheme.
# With -v scheme=faces the parts are those of the face path instead: the
# engine filter, the detector, the engine drivers, the detection kit and the
# face-detection engine's model; the rest of the tree is "rest". The engine
# model is split by function into its stages: "engine model: PRE" (the PRE
# block's start, its averaging into the maps and its statistic, the back
# end's hand-off), "engine model: TME" (the scan, its integral image, the
# candidates' ordering and overlap test), "engine model: NORM" (the
# patches) and "engine model: registers" (its register windows, interrupt
# line and the rest of its source). A stage's functions count with the code
# the compiler inlined into them and with the library templates made for
# them (a sort by the scan's order, a handler of a stage's scheduled
# finish), wherever their source lies; what they call (the ISP model's
# memory look-up) is not theirs.
function facePart(f) {
  if (f ~ /\/firmware\/filters\/BE\/CBEFDProcVuno/) return "engine filter"
  if (f ~ /\/firmware\/filters\/BE\/(CBEFDProcessorVuno|CNHFD|NhipNorm)/ || f ~ /\/firmware\/filters\/FD\/CFaceDetection/)
    return "detector"
  if (f ~ /\/firmware\/IspEngine\/driver\/Vuno\/CISP(NHFD|BEIFD)/) return "engine drivers"
  if (f ~ /\/platform\/nhfd\//) return "kit"
  if (f ~ /\/platform\/isp\/fd_engine/) return "engine model"
  return "rest"
}
# The engine model's stage a function (its full name) belongs to, or "".
function engineStage(fn) {
  if (fn ~ /FdEngineModel::(StartPRE|FinishPRE|StreamPRE|RunPRE|Average)/) return "engine model: PRE"
  if (fn ~ /FdEngineModel::(StartTME|FinishTME|Scan|Candidate)/ || fn ~ /^isp::\(anonymous namespace\)::(Integral|Overlap)/)
    return "engine model: TME"
  if (fn ~ /FdEngineModel::(StartNORM|FinishNORM)/) return "engine model: NORM"
  return ""
}
function part(f,   st) {
  if (scheme == "faces") {
    st = engineStage(fnName)
    if (st != "") return st
    st = facePart(f)
    return st == "engine model" ? "engine model: registers" : st
  }
  if (scheme == "tof") {
    if (f ~ /\/firmware\/filters\/IC\/(CICTof|CImageCaptureVanoTof)/) return "ToF capture"
    if (f ~ /\/firmware\/filters\/IC\//) return "capture"
    if (f ~ /\/firmware\/(common\/)?controller\//) return "controller"
    if (f ~ /\/tests\/support\/tof_sensor/) return "ToF driver"
    if (f ~ /\/platform\/chips\/tof_sensor/) return "ToF model"
    if (f ~ /\/platform\/isp\/receivers/) return "receivers"
  }
  if (f ~ /\/firmware\//) return "firmware"
  if (f ~ /\/platform\/rtxc\//) return "kernel"
  if (f ~ /\/platform\/board\//) return "board"
  if (f ~ /\/platform\/host\//) return "host model"
  if (f ~ /\/platform\/world\//) return "world render"
  if (f ~ /\/platform\/isp\//) return "ISP model"
  if (f ~ /\/platform\/(chips|coproc)\//) return "chip models"
  if (f ~ /\/(bench|tests|tools)\//) return "driver"
  return "libraries"
}
# Files and functions are compressed in tables of their own: `kind` "fl" or "fn".
function name(s, kind,   id, rest, key) {
  if (match(s, /^\([0-9]+\)/)) {
    id = substr(s, 2, RLENGTH - 2); rest = substr(s, RLENGTH + 1); sub(/^ /, "", rest)
    key = kind SUBSEP id
    if (rest != "") names[key] = rest
    return names[key]
  }
  return s
}
/^fl=/ { fl = name(substr($0, 4), "fl"); cur = fl; next }
# The compiler's vector intrinsics, inlined, count with the function they are written in.
/^(fi|fe)=/ { cur = name(substr($0, 4), "fl"); if (cur ~ /intrin\.h$/) cur = fl; next }
/^fn=/ { fnName = name(substr($0, 4), "fn"); cur = fl; next }
/^cf[il]=/ { name(substr($0, 5), "fl"); next }
/^cfn=/ { name(substr($0, 5), "fn"); next }
/^calls=/ { skip = 1; next }
/^[0-9+*-]/ {
  if (skip) { skip = 0; next }
  sum[part(cur)] += $NF; next
}
END { for (p in sum) printf "%s\t%.0f\n", p, sum[p] }  # %d stops at 2^31 in some awks
