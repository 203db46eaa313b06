#!/bin/sh
# Runs the leak canary under the stage's sanitizer settings and passes only when LeakSanitizer
# reports every one of its leaks, each with the library frames of its stack: a suppression that
# matches a library frame anywhere in a stack (the one that made the block, or one our code ran
# under) would hide it.
canary="$1"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# Full stacks: libraries without frame pointers would otherwise cut them short.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:fast_unwind_on_malloc=0" \
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$canary" >"$out" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
  echo "the canary's leaks were not reported at all (exit 0):"
  cat "$out"
  exit 1
fi
missing=0
# The engine's own kept allocations have no named frames in this build of Qt WebEngine (its
# library exports only the Qt API), so while the suppressions still list the engine as a whole
# module, the leaks made under its frames cannot be told from its own: they are named here as
# not checked, and checked as soon as that entry goes.
supp="$(printf '%s\n' "${LSAN_OPTIONS:-}" | tr ':' '\n' | sed -n 's/^suppressions=//p' | tail -n 1)"
engine_listed=0
if [ -n "$supp" ] && grep -q '^leak:libQt6WebEngineCore\.so' "$supp"; then
  engine_listed=1
fi
# Each pair: our frame that lost the block, and a library frame (or module) of its stack: the
# one that allocated it, or the one our code ran under (the event loop, the page's signal, the
# engine's script callback, the web channel, Qt Quick's painting).
for pair in "canary_leaks_image QImageData::create" \
            "canary_leaks_pixmap QPixmap::fromImage" \
            "canary_leaks_painter QRasterPaintEngine" \
            "canary_leaks_weak_reference ExternalRefCountData::getAndRef" \
            "canary_leaks_cipher CRYPTO_zalloc" \
            "canary_leaks_in_timer_slot QEventLoop::exec" \
            "canary_leaks_in_page_signal QWebEnginePage::loadFinished" \
            "canary_leaks_in_script_callback libQt6WebEngineCore.so" \
            "canary_leaks_in_bridge_call libQt6WebChannel.so" \
            "canary_leaks_in_quick_item libQt6Quick.so"; do
  ours="${pair% *}"
  theirs="${pair#* }"
  case "$ours" in
    canary_leaks_in_page_signal | canary_leaks_in_script_callback | canary_leaks_in_bridge_call)
      if [ "$engine_listed" -eq 1 ]; then
        echo "not checked: $ours (the suppressions list libQt6WebEngineCore.so as a module)"
        continue
      fi
      ;;
  esac
  if ! awk -v a="$ours" -v b="$theirs" 'BEGIN { RS = "" } index($0, "leak of") && index($0, a) && index($0, b) { found = 1 } END { exit !found }' "$out"; then
    echo "not reported: the block lost in $ours (with $theirs in its stack)"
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
