/*
 * Reads and writes named host settings as text, integers or doubles through the function pointers
 * of the current environment. Each accessor builds an Access with begin, passes it to get or set,
 * and sends failures to the session log, except that an absent setting is passed over in silence.
 * Integer reads and writes try the integer type first and turn to text when the host reports a
 * type mismatch. The countdown and the keyword lookup are built on these steps and may write the
 * setting back. No value is kept here between calls.
 */
#include "host/text.h"
#include "rng/name_values.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_objects.h"

namespace zyl {

namespace {

constexpr char16_t kDebugSetting[] = u"OSENV.ZYL_VXNR_DEBUG";
constexpr char16_t kGetName[] = u"vxNameValueGet";
constexpr char16_t kSetName[] = u"vxNameValueSet";
// Up to 2^53 each whole number has an exact double, which lets parse_integer add up its digits in
// a double.
constexpr double kTwo53 = 9007199254740992.0;
constexpr int kTextUnits = 99;

// One accessor call: the environment, its log, the debug switch and the name with its real length.
struct Access {
  HostEnvironment* env;
  HostLog* log;
  bool debug;
  const char16_t* name;
  int32_t length;
  // Printed in log lines as the caller; vxnrlimit and vxnrlook change it in a copy before they
  // call lget, lset or tset.
  const char* accessor;
};

// Without an environment, log stays null and debug false, so later steps print nothing and get and
// set answer kStatusNoSetting. The debug switch is asked for afresh on each call.
Access begin(const char16_t* name, int32_t length, const char* accessor) {
  Access a{current_environment(), nullptr, false, name, length, accessor};
  if (a.length <= 0) a.length = static_cast<int32_t>(txt_wcslen(name));
  if (a.env) {
    a.log = a.env->session_log;
    if (a.env->bool_setting)
      a.debug = a.env->bool_setting(a.env, kDebugSetting, static_cast<int32_t>(txt_wcslen(kDebugSetting))) != 0;
  }
  return a;
}

bool type_mismatch(int32_t st) {
  return static_cast<uint32_t>(st) == kStatusNoInstance || static_cast<uint32_t>(st) == kStatusWrongType;
}

// A failing host call other than "no such setting": the failure line, then the host status.
void failed(const Access& a, const char16_t* routine, int32_t status) {
  if (status == 0 || static_cast<uint32_t>(status) == kStatusNoSetting || !a.log) return;
  int32_t rc = hlog_print(a.log, 4, u"%s failed for %.*S in %hs", 0, routine, a.length, a.name, a.accessor);
  hlog_report(a.log, 4, status);
  if (rc) hlog_report(a.log, 4, rc);
}

int32_t get(const Access& a, int32_t type, void* value, int64_t* size) {
  // A missing environment or host function counts as an absent setting, which failed does not log.
  if (!a.env || !a.env->name_value_get || !a.name) return static_cast<int32_t>(kStatusNoSetting);
  return a.env->name_value_get(a.env, a.name, a.length, type, value, size);
}

int32_t set(const Access& a, int32_t type, const void* value, int64_t size) {
  if (!a.env || !a.env->name_value_set || !a.name) return static_cast<int32_t>(kStatusNoSetting);
  return a.env->name_value_set(a.env, a.name, a.length, 1, type, value, size, 0, 0);
}

// Reads the setting as text into buffer (capacity units with the terminator); returns its length.
int64_t read_text(const Access& a, char16_t* buffer, int64_t capacity, int32_t* status = nullptr) {
  // The size is in bytes and one unit is held back for the terminator: a capacity of 100 offers
  // 198 bytes.
  int64_t size = 2 * (capacity - 1);
  int32_t st = get(a, kNvText, buffer, &size);
  if (status) *status = st;
  int64_t n = 0;
  if (st == 0) {
    n = size / 2;
    if (n < 0) n = 0;
    if (n > capacity - 1) n = capacity - 1;
  } else {
    failed(a, kGetName, st);
  }
  buffer[n] = 0;
  return n;
}

// The integer text rule: blanks, a sign, digits (capped at 2^53), an optional point with zeros, blanks.
bool parse_integer(const char16_t* t, int64_t n, int64_t* out) {
  // Blanks are spaces only. The text " -12.00 " gives -12, while "12.5" stops at the 5 and is
  // refused because i has not reached n. out is written only on success.
  int64_t i = 0;
  while (i < n && t[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
  if (i >= n || t[i] < u'0' || t[i] > u'9') return false;
  double v = 0.0;
  bool capped = false;
  for (; i < n && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    // Digits past the cap are still stepped over so that the end check can pass:
    // 99999999999999999999 gives 2^53.
    if (capped) continue;
    v = v * 10.0 + (t[i] - u'0');
    if (v > kTwo53) {
      if (negative) return false;
      capped = true;
      v = kTwo53;
    }
  }
  if (i < n && t[i] == u'.')
    for (++i; i < n && t[i] == u'0'; ++i) {
    }
  while (i < n && t[i] == u' ') ++i;
  if (i != n) return false;
  if (negative) {
    // The text -9007199254740993 rounds to the same double as -2^53, so both are refused and the
    // lowest accepted value is -(2^53 - 1).
    if (v == kTwo53) return false;
    v = -v;
  }
  *out = static_cast<int64_t>(v);
  return true;
}

int64_t lget(const Access& a) {
  int64_t value = kNvUnread;
  int64_t size = 8;
  int32_t st = get(a, kNvInt64, &value, &size);
  if (st != 0) {
    value = kNvUnread;
    // A setting of another type is read again as text and parsed; other failures go to failed.
    if (type_mismatch(st)) {
      char16_t text[kTextUnits + 1];
      int32_t st2 = 0;
      int64_t n = read_text(a, text, kTextUnits + 1, &st2);
      if (a.debug && a.log) hlog_report(a.log, 4, st);
      if (st2 == 0) {
        // Empty text holds nothing to parse, so the status of the first read is logged and the
        // value stays kNvUnread.
        if (n == 0) {
          if (a.log) {
            int32_t rc = hlog_print(a.log, 4, u"%s failed for %.*S in %hs", 0, kGetName, a.length, a.name,
                                    a.accessor);
            hlog_report(a.log, 4, st);
            if (rc) hlog_report(a.log, 4, rc);
          }
        } else if (!parse_integer(text, n, &value)) {
          value = kNvUnread;
          if (a.log)
            hlog_report(a.log, 4, static_cast<int32_t>(kRngMsgSettingNotInteger), static_cast<int>(n), text,
                        a.length, a.name, static_cast<long long>(-kTwo53), static_cast<long long>(kTwo53));
        }
      }
    } else {
      failed(a, kGetName, st);
    }
  }
  if (a.debug && a.log) hlog_print(a.log, 1, u"%hs(%.*S)=%lli", 0, "vxnrlget", a.length, a.name,
                                   static_cast<long long>(value));
  return value;
}

int32_t lset(const Access& a, int64_t value) {
  // Only a type mismatch leads on to text, where 25 units hold even -9223372036854775808 with its
  // terminator.
  int32_t st = set(a, kNvInt64, &value, 8);
  if (type_mismatch(st)) {
    char16_t text[25] = {};
    int64_t n = 0;
    if (a.log && a.log->format) {
      if (hlog_format(a.log, u"%lli", 4, text, 25, &n, static_cast<long long>(value)) != 0) n = 0;
    } else {
      char narrow[25];
      int k = std::snprintf(narrow, sizeof narrow, "%lli", static_cast<long long>(value));
      for (n = 0; n < k; ++n) text[n] = static_cast<char16_t>(narrow[n]);
    }
    if (n < 0) n = 0;
    if (n > 24) n = 24;
    st = set(a, kNvText, text, 2 * n);
    if (a.debug && a.log) hlog_print(a.log, 1, u"%hs(%.*S)='%.*S'", 0, "vxnrlset", a.length, a.name,
                                     static_cast<int>(n), text);
  } else if (a.debug && a.log) {
    hlog_print(a.log, 1, u"%hs(%.*S)=%lli", 0, "vxnrlset", a.length, a.name, static_cast<long long>(value));
  }
  // st is the status of the last attempt, so a text write that succeeds leaves no failure line for
  // the refused integer.
  failed(a, kSetName, st);
  return st;
}

int32_t tset(const Access& a, const char16_t* text, int32_t text_length) {
  if (text_length < 0) text_length = static_cast<int32_t>(txt_wcslen(text));
  static const char16_t empty[1] = {0};
  int32_t st = set(a, kNvText, text ? text : empty, 2 * static_cast<int64_t>(text_length));
  failed(a, kSetName, st);
  if (a.debug && a.log) hlog_print(a.log, 1, u"%hs(%.*S)='%.*S'", 0, "vxnrtset", a.length, a.name, text_length,
                                   text ? text : empty);
  return st;
}

}  // namespace

int64_t vxnrtget(const char16_t* name, int32_t length, char16_t* buffer, int64_t capacity) {
  if (capacity < 2) {
    if (capacity == 1) buffer[0] = 0;
    return capacity;
  }
  Access a = begin(name, length, "vxnrtget");
  int64_t n = read_text(a, buffer, capacity);
  if (a.debug && a.log) hlog_print(a.log, 1, u"%hs(%.*S)='%s'", 0, a.accessor, a.length, a.name, buffer);
  return n;
}

double vxnrdget(const char16_t* name, int32_t length, double fallback) {
  Access a = begin(name, length, "vxnrdget");
  double value = fallback;
  int64_t size = 8;
  int32_t st = get(a, kNvDouble, &value, &size);
  if (st != 0) {
    // Undoes anything the failed call may have written. There is no text retry here, so a type
    // mismatch is logged and fallback returned.
    value = fallback;
    failed(a, kGetName, st);
  }
  if (a.debug && a.log) hlog_print(a.log, 1, u"%hs(%.*S)=%20g", 0, a.accessor, a.length, a.name, value);
  return value;
}

int64_t vxnrlget(const char16_t* name, int32_t length) { return lget(begin(name, length, "vxnrlget")); }

int32_t vxnrlset(const char16_t* name, int32_t length, int64_t value) {
  return lset(begin(name, length, "vxnrlset"), value);
}

int32_t vxnrtset(const char16_t* name, int32_t length, const char16_t* text, int32_t text_length) {
  return tset(begin(name, length, "vxnrtset"), text, text_length);
}

int32_t vxnrlimit(const char16_t* name, int32_t length, int32_t fallback) {
  if (!name) return fallback;
  Access a = begin(name, length, "vxnrlimit");
  if (!a.env) return fallback;
  int64_t value = fallback;
  // When the host answers zero for the name, fallback is stored and returned as it is, without
  // counting down.
  if (a.env->bool_setting && a.env->bool_setting(a.env, a.name, a.length)) {
    Access g = a;
    g.accessor = "vxnrlget";
    int64_t read = lget(g);
    if (read == kNvUnread) {
      if (a.debug && a.log)
        hlog_print(a.log, 4,
                   u"vxNameValueGet failed for %.*S in %hs. The existing value may not be a VXChar string or "
                   u"ZYLLONG.",
                   0, a.length, a.name, a.accessor);
      // An unreadable value counts as 100, so 99 is stored in its place.
      read = 100;
    }
    value = read - 1;
    // Reading 3 stores and returns 2; reading 1 gives 0 and logs the limit; reading 0 or -1 gives
    // -1, where the count stays.
    if (read == 1 && a.log) hlog_report(a.log, 2, static_cast<int32_t>(kRngMsgLimitReached), a.length, a.name);
    if (value < -1) value = -1;
  }
  Access s = a;
  s.accessor = "vxnrlset";
  lset(s, value);
  if (a.debug && a.log) hlog_print(a.log, 1, u"%hs(%.*S)=%lli", 0, a.accessor, a.length, a.name,
                                   static_cast<long long>(value));
  return static_cast<int32_t>(value);
}

int32_t vxnrlook(const char16_t* name, int32_t length, int32_t fallback, ...) {
  if (!name) return fallback;
  Access a = begin(name, length, "vxnrlook");
  char16_t text[kTextUnits + 1];
  // The inner call fills text before the outer one measures it. The text is upper-cased below but
  // the keywords are not, so callers must pass them in upper case to get a match.
  int64_t n = wstr_trimmed_len(text, read_text(a, text, kTextUnits + 1));
  if (n == 0) return fallback;
  text[n] = 0;
  wstr_upcase(text, n);
  va_list args;
  va_start(args, fallback);
  bool found = false;
  int32_t result = fallback;
  for (;;) {
    const char16_t* keyword = va_arg(args, const char16_t*);
    if (!keyword) break;
    // Read only after a non-null keyword, since the closing null has no number behind it.
    int number = va_arg(args, int);
    int64_t k = txt_wcslen(keyword);
    bool equal = n == k && std::memcmp(text, keyword, static_cast<size_t>(2 * n)) == 0;
    if (a.debug && a.log)
      hlog_print(a.log, 1, equal ? u"%hs(%.*S) '%.*S' == '%.*S' %i" : u"%hs(%.*S) '%.*S' != '%.*S' %i", 0,
                 a.accessor, a.length, a.name, static_cast<int>(n), text, static_cast<int>(k), keyword, number);
    if (equal) {
      found = true;
      result = number;
      break;
    }
  }
  va_end(args);
  if (!found) {
    if (a.log)
      hlog_report(a.log, 4, static_cast<int32_t>(kRngMsgSettingBadKeyword), static_cast<int>(n), text, a.length,
                  a.name);
    // Clears the rejected text, so once the write succeeds a later lookup finds it empty and
    // returns its fallback without another report.
    Access s = a;
    s.accessor = "vxnrtset";
    tset(s, u"", 0);
  }
  if (a.debug && a.log)
    hlog_print(a.log, 1, u"%hs(%.*S)=%i '%.*S'", 0, a.accessor, a.length, a.name, result, static_cast<int>(n),
               text);
  return result;
}

}  // namespace zyl
