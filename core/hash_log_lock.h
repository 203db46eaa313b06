#pragma once

#include <QString>

// The lock files that serialise the writers of one folder's "hash.json", in this process and
// in every other instance of the user.

inline constexpr int kHashLockStaleMs = 10000; // a lock older than this was left behind
inline constexpr int kHashLockWaitMs = 10000;  // the writer gives up after this
inline constexpr int kHashLockPollMs = 100;

// <temp>/ztlocks-<uid>, made with mode 0700 when missing. Empty when the folder cannot be made
// or is not a private folder of this user (a link, another owner).
QString hash_lock_folder();

// "hash_" + the first 16 lower-case hexadecimal characters of the SHA-1 of the UTF-8 log path
// + ".lock": the same for every writer of one path text.
QString hash_lock_file_name(const QString &log_path);
