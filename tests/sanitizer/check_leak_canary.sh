#!/bin/sh
# Runs the leak canary under the stage's sanitizer settings and passes only when LeakSanitizer
# reports every one of its leaks, each with the library frame that made the block: a
# suppression that matches a library frame anywhere in a stack would hide it.
canary="$1"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# Full stacks: libraries without frame pointers would otherwise cut them short.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:fast_unwind_on_malloc=0" \
  QT_QPA_PLATFORM=offscreen "$canary" >"$out" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
  echo "the canary's leaks were not reported at all (exit 0):"
  cat "$out"
  exit 1
fi
missing=0
# Each pair: our frame that lost the block, and the library frame that allocated it.
for pair in "canary_leaks_image QImageData::create" \
            "canary_leaks_pixmap QPixmap::fromImage" \
            "canary_leaks_cipher CRYPTO_zalloc"; do
  ours="${pair% *}"
  theirs="${pair#* }"
  if ! awk -v a="$ours" -v b="$theirs" 'BEGIN { RS = "" } index($0, "leak of") && index($0, a) && index($0, b) { found = 1 } END { exit !found }' "$out"; then
    echo "not reported: a block allocated in $theirs from $ours"
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "--- canary output (exit $status)"
  cat "$out"
  exit 1
fi
echo "the canary's leaks are reported"
exit 0
