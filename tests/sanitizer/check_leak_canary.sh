#!/bin/sh
# Runs the leak canary under the stage's sanitizer settings and passes only when every one of its
# leaks is reported and judged ours: the suppressions must not hide it (a pattern matches a
# library frame anywhere in a stack: the one that made the block, or one our code ran under), and
# the stage's judge (judge_reports.py) must not take it for one of Qt WebEngine's own leaks.
# Usage: check_leak_canary.sh CANARY PYTHON JUDGE SOURCE_DIR BINARY_DIR
canary="$1"
python="$2"
judge="$3"
reports="$(mktemp -d)"
out="$reports/output"
kept="$reports/kept"
trap 'rm -rf "$reports"' EXIT
mkdir "$reports/logs"
# Full stacks: libraries without frame pointers would otherwise cut them short.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:fast_unwind_on_malloc=0:log_path=$reports/logs/report" \
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$canary" >"$out" 2>&1
status=$?
if [ -z "$(ls "$reports/logs")" ]; then
  echo "the canary's leaks were not reported at all (exit $status):"
  cat "$out"
  exit 1
fi
"$python" "$judge" --source-dir "$4" --binary-dir "$5" --kept "$reports/logs" >"$kept" || exit 1
missing=0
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
  if ! awk -v a="$ours" -v b="$theirs" 'BEGIN { RS = "" } index($0, "leak of") && index($0, a) && index($0, b) { found = 1 } END { exit !found }' "$kept"; then
    echo "not reported: the block lost in $ours (with $theirs in its stack)"
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "--- canary output (exit $status)"
  cat "$out"
  echo "--- its leaks not left to Qt WebEngine"
  cat "$kept"
  exit 1
fi
echo "the canary's leaks are reported"
exit 0
