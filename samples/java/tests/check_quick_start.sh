#!/usr/bin/env bash
# Compiles and runs the Java programs of the README's quick start as a new
# user would, so the README cannot drift from the classes.
#   check_quick_start.sh README JAVAC JAVA QUILLON_LIB_DIR GLYPTOR_LIB_DIR \
#       QUILLON_JAR SIM_JAR GLYPTOR_JAR BMP_DIR
set -uo pipefail

readme=$1 javac=$2 java=$3 quillon_dir=$4 glyptor_dir=$5
quillon_jar=$6 sim_jar=$7 glyptor_jar=$8 bmp_dir=$9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every ```java block of the quick start section becomes <its public class>.java.
awk -v dir="$work" '
  /^## / { in_section = ($0 == "## Java quick start") }
  in_section && /^```java$/ { in_block = 1; body = ""; next }
  in_block && /^```$/ {
    in_block = 0
    if (match(body, /public class [A-Za-z0-9_]+/)) {
      name = substr(body, RSTART + 13, RLENGTH - 13)
      printf "%s", body > (dir "/" name ".java")
      close(dir "/" name ".java")
    }
    next
  }
  in_block { body = body $0 "\n" }
' "$readme"

for program in FirstMatch FileMatch; do
  [ -f "$work/$program.java" ] || fail "the quick start has no program $program"
done

cp="$quillon_jar:$sim_jar:$glyptor_jar"
if ! "$javac" -d "$work" -cp "$cp" "$work"/*.java; then
  fail "the quick start's programs do not compile"
fi

# Program | environment | arguments | library path | the answer line (extended regex; the
# kit's log lines may surround it).
runs=(
  "FirstMatch|KIT_USB_HOST=simulated||$quillon_dir|^match, score [0-9.]+$"
  "FileMatch|KIT_USB_HOST=|$bmp_dir/finger1_imp1.bmp $bmp_dir/finger1_imp2.bmp|$glyptor_dir|^match$"
  "FileMatch|KIT_USB_HOST=|$bmp_dir/finger1_imp1.bmp $bmp_dir/finger2_imp1.bmp|$glyptor_dir|^no match$"
)
for row in "${runs[@]}"; do
  IFS='|' read -r program environment arguments library expected <<<"$row"
  # shellcheck disable=SC2086  # the arguments are words on purpose
  output=$(env "$environment" "$java" -Djava.library.path="$library" -cp "$work:$cp" \
    "$program" $arguments 2>&1)
  status=$?
  answer=$(printf '%s\n' "$output" | grep -E -- "$expected")
  echo "$program $arguments -> ${answer:-no answer}"
  [ "$status" -eq 0 ] || fail "$program exited with $status: $output"
  [ -n "$answer" ] || fail "$program printed no line like /$expected/: $output"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the quick start's programs build and give the README's answers"
