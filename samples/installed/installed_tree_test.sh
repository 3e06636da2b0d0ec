#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses only that tree, as a
# user would: the README's Java quick start against the installed jars and
# libraries on a virtual scanner, vestrel's log run with the Tarnholt G10
# (whose warp needs the installed grid) and the installed programs its system
# files name, the Plexwin demo under a private X server, and the README's
# uninstall line on a second install into a prefix with a blank. No
# installed program or library may search the working folder for libraries,
# and finally no installed file may name the source or build folder.
#   installed_tree_test.sh CMAKE BUILD_DIR SOURCE_DIR JAVAC JAVA [XVFB_RUN]
set -euo pipefail
cmake=$1 build=$2 source=$3 javac=$4 java=$5 xvfb_run=${6:-}

work=$(mktemp -d)
demo_group=
cleanup() {
  if [ -n "$demo_group" ]; then kill -TERM -- "-$demo_group" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

# Only the installed tree and system folders: no variable leads back to the
# build (the data-file setting, a library path, the class path).
run() {
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
    LANG=C.UTF-8 "$@"
}
mkdir -p "$work/home" "$work/tmp"

echo "== install into $prefix"
# Stripped, as a package installs it: debug information names the folder
# each object was compiled in.
"$cmake" --install "$build" --prefix "$prefix" --strip >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
for f in lib/libQuillonSDK.so lib/libGlyptor.so lib/libplexwin.so \
         share/java/quillon.jar share/java/glyptor.jar share/java/simulated-scanners.jar \
         bin/vestrel bin/tavrin bin/plexwin_demo share/vestrel/is_deformer_grid.txt \
         lib/udev/rules.d/70-velmora-scanners.rules; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
grep -q 'TAG+="uaccess"' "$prefix/lib/udev/rules.d/70-velmora-scanners.rules" ||
  fail "the udev rules grant nothing"

echo "== no installed program or library searches the working folder for libraries"
"$source/cmake/check_search_paths.sh" "$prefix" || fail "an installed file searches the working folder"

echo "== the README's Java quick start"
mkdir -p "$work/java"
awk '/^## Java quick start/ { section = 1 }
     section && /^```java/ { code = 1; next }
     code && /^```/ { exit }
     code { print }' "$source/README.md" >"$work/java/FirstMatch.java"
grep -q "class FirstMatch" "$work/java/FirstMatch.java" || fail "no quick start in README.md"
jars=$prefix/share/java/quillon.jar:$prefix/share/java/simulated-scanners.jar
(cd "$work/java" && run "$javac" -cp "$jars" FirstMatch.java) || fail "javac FirstMatch.java"
(cd "$work/java" && run KIT_USB_HOST=simulated "$java" -Djava.library.path="$prefix/lib" \
   -cp "$jars:." FirstMatch) >"$work/java/out.txt" 2>&1 ||
  { cat "$work/java/out.txt"; fail "java FirstMatch"; }
grep -Eq '^match, score [0-9.]+$' "$work/java/out.txt" ||
  { cat "$work/java/out.txt"; fail "FirstMatch did not match"; }

echo "== vestrel --simulate dkr400,tarnholtg10 --batch create-log"
mkdir -p "$work/vestrel"
(cd "$work/vestrel" && run "$prefix/bin/vestrel" --simulate dkr400,tarnholtg10 \
   --batch create-log) >"$work/vestrel.out" 2>"$work/vestrel.err" ||
  { cat "$work/vestrel.out" "$work/vestrel.err"; fail "vestrel create-log"; }
grep -q "Tarnholt-G10 Detected" "$work/vestrel.out" ||
  { cat "$work/vestrel.out" "$work/vestrel.err"; fail "no Tarnholt-G10 log"; }
[ ! -s "$work/vestrel.err" ] || { cat "$work/vestrel.err"; fail "vestrel complained"; }
# The system files name the kit's programs installed in this prefix: the
# report reads bin/ and share/ above the running vestrel.
(cd "$work/vestrel" && run "$prefix/bin/vestrel" --batch decrypt-all) >"$work/decrypt.out" 2>&1 ||
  { cat "$work/decrypt.out"; fail "vestrel decrypt-all"; }
system_files=$(grep -laF " System Information" "$work/vestrel"/*.txt || true)
[ "$(echo "$system_files" | grep -c .)" -eq 2 ] ||
  { cat "$work/decrypt.out"; fail "not one deciphered system file per scanner: $system_files"; }
for f in $system_files; do
  programs=$( (grep -aF "Installed Velmora program:" "$f" || true) | tr -d '\r' | sed 's/^ *//')
  expected=$(printf 'Installed Velmora program: %s\n' plexwin_demo tavrin vestrel)
  [ "$programs" = "$expected" ] ||
    { printf '%s\n' "$programs"; fail "$(basename "$f") does not list the installed programs"; }
done
# Without the installed grid the same run cannot warp and says where it
# looked: the grid of the run above was the installed one.
mv "$prefix/share/vestrel/is_deformer_grid.txt" "$work/grid.txt"
mkdir -p "$work/vestrel-nogrid"
(cd "$work/vestrel-nogrid" && run "$prefix/bin/vestrel" --simulate tarnholtg10 \
   --batch create-log) >"$work/nogrid.out" 2>"$work/nogrid.err" &&
  fail "the G10 was logged without the installed grid"
grep -qE "[ (]$prefix/share/vestrel[,)]" "$work/nogrid.err" ||
  { cat "$work/nogrid.err"; fail "the missing-grid message does not name the installed place"; }
mv "$work/grid.txt" "$prefix/share/vestrel/is_deformer_grid.txt"

echo "== plexwin_demo under a private X server"
if [ -z "$xvfb_run" ]; then
  echo "xvfb-run not installed: the demo is not started"
else
  # The demo registers the installed server library, finds the virtual
  # scanner and opens the wizard, then waits for clicks: it has started when
  # it says so; it is then ended.
  setsid env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
    LANG=C.UTF-8 NO_AT_BRIDGE=1 KIT_COM_REGISTRY="$work/registry" \
    "$xvfb_run" -a -s "-screen 0 1280x1024x24" "$prefix/bin/plexwin_demo" \
    >"$work/plexwin.out" 2>&1 &
  demo_group=$!
  deadline=$((SECONDS + 300))
  until grep -q "^StartUI:" "$work/plexwin.out"; do
    kill -0 "$demo_group" 2>/dev/null || { cat "$work/plexwin.out"; fail "plexwin_demo ended"; }
    [ "$SECONDS" -lt "$deadline" ] || { cat "$work/plexwin.out"; fail "plexwin_demo never started"; }
    sleep 0.2
  done
  grep -q "^Registered EnrollUIServer" "$work/plexwin.out" || fail "no registration"
  kill -TERM -- "-$demo_group" 2>/dev/null || true
  wait "$demo_group" 2>/dev/null || true
  demo_group=
fi

echo "== the README's uninstall line, on a prefix with a blank"
# A folder name with a blank must not split into two names: neither may be
# removed in place of the installed file, and every listed file goes.
spaced="$work/my kit"
"$cmake" --install "$build" --prefix "$spaced" >"$work/install-spaced.log" ||
  { cat "$work/install-spaced.log"; fail "cmake --install into a prefix with a blank"; }
cp "$build/install_manifest.txt" "$work/manifest.txt"
installed=0
while IFS= read -r f || [ -n "$f" ]; do
  case $f in "$spaced"/*) ;; *) fail "the manifest lists $f outside the prefix" ;; esac
  installed=$((installed + 1))
done <"$work/manifest.txt"
[ "$installed" -gt 0 ] || fail "the manifest lists no file"
echo "not installed" >"$work/my"
echo "not installed" >"$spaced/keep.txt"
line=$(awk '/^To uninstall/ { section = 1 }
            section && /^```sh/ { code = 1; next }
            code && /^```/ { exit }
            code && /install_manifest\.txt/ { print }' "$source/README.md")
[ -n "$line" ] || fail "no uninstall line in README.md"
# The line names the manifest of build/normal, relative to the checkout.
mkdir -p "$work/checkout/build"
ln -s "$build" "$work/checkout/build/normal"
(cd "$work/checkout" && bash -c "$line") || fail "the uninstall line failed: $line"
left=0
while IFS= read -r f || [ -n "$f" ]; do
  if [ -e "$f" ] || [ -L "$f" ]; then left=$((left + 1)); fi
done <"$work/manifest.txt"
others=
for f in "$work/my" "$spaced/keep.txt"; do [ -f "$f" ] || others="$others $f"; done
[ "$left" -eq 0 ] && [ -z "$others" ] ||
  fail "$line: left $left of $installed installed files; removed what it did not install:${others:- nothing}"

echo "== no installed file names the source or build folder"
for folder in "$source" "$build"; do
  if found=$(grep -rlF -- "$(realpath "$folder")" "$prefix"); then
    echo "$found"
    fail "installed files name $folder"
  fi
done
echo "PASS"
