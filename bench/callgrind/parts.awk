# Self cost (Ir) of a callgrind dump by the part of the tree its source lies
# in: the firmware, the kernel, the board, the host model, the world's raw
# render, the ISP model, the chips' models, the program driving
# them (bench/, tests/, tools/) and the libraries (C, C++ and the rest). Names
# of files are compressed in the dump: "(n) name" defines one, "(n)" uses it.
# Costs of calls (the line after "calls=") are the callee's, not counted here.
# With -v scheme=faces the parts are those of the face path instead: the
# engine filter, the detector, the engine drivers, the detection kit and the
# face-detection engine's model; the rest of the tree is "rest".
function facePart(f) {
  if (f ~ /\/firmware\/filters\/BE\/CBEFDProcVuno/) return "engine filter"
  if (f ~ /\/firmware\/filters\/BE\/(CBEFDProcessorVuno|CNHFD|NhipNorm)/ || f ~ /\/firmware\/filters\/FD\/CFaceDetection/)
    return "detector"
  if (f ~ /\/firmware\/IspEngine\/driver\/Vuno\/CISP(NHFD|BEIFD)/) return "engine drivers"
  if (f ~ /\/platform\/nhfd\//) return "kit"
  if (f ~ /\/platform\/isp\/fd_engine/) return "engine model"
  return "rest"
}
function part(f) {
  if (scheme == "faces") return facePart(f)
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
function name(s,   id, rest) {
  if (match(s, /^\([0-9]+\)/)) {
    id = substr(s, 2, RLENGTH - 2); rest = substr(s, RLENGTH + 1); sub(/^ /, "", rest)
    if (rest != "") names[id] = rest
    return names[id]
  }
  return s
}
/^fl=/ { fl = name(substr($0, 4)); cur = fl; next }
# The compiler's vector intrinsics, inlined, count with the function they are written in.
/^(fi|fe)=/ { cur = name(substr($0, 4)); if (cur ~ /intrin\.h$/) cur = fl; next }
/^fn=/ { cur = fl; next }
/^cf[il]=/ { name(substr($0, 5)); next }
/^calls=/ { skip = 1; next }
/^[0-9+*-]/ {
  if (skip) { skip = 0; next }
  sum[part(cur)] += $NF; next
}
END { for (p in sum) printf "%s\t%.0f\n", p, sum[p] }  # %d stops at 2^31 in some awks
