// The decimal and thousands separators of the user's regional settings, and
// the process-wide copy that the number texts use by default.
#include "number_text.h"

#include <iterator>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace vq5320 {

namespace {

#ifdef _WIN32

// One of the user's locale texts in UTF-8; empty when Windows gives none.
std::string userLocaleText(LCTYPE type)
{
    // Windows allows separators of up to three characters and the null.
    wchar_t wide[16];
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, wide, static_cast<int>(std::size(wide)));
    if (length <= 1)
        return {};
    // length counts the terminating null, which the UTF-8 text leaves out.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, text.data(), size, nullptr, nullptr);
    return text;
}

#endif

NumberFormat& currentFormat()
{
    static NumberFormat format = NumberFormat::fromSystem();
    return format;
}

}  // namespace

NumberFormat NumberFormat::fromSystem()
{
    NumberFormat format;
#ifdef _WIN32
    std::string decimal = userLocaleText(LOCALE_SDECIMAL);
    std::string thousand = userLocaleText(LOCALE_STHOUSAND);
#else
    // A locale object of its own, so that the process locale (which Qt sets
    // from the environment too) is neither read nor changed.
    const locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return format;
    std::string decimal = nl_langinfo_l(RADIXCHAR, locale);
    std::string thousand = nl_langinfo_l(THOUSEP, locale);
    freelocale(locale);
#endif
    // A locale without a thousands separator (the C locale has none) keeps
    // the default, as the number texts expect one.
    if (!decimal.empty())
        format.decimalSeparator = std::move(decimal);
    if (!thousand.empty())
        format.thousandSeparator = std::move(thousand);
    return format;
}

const NumberFormat& defaultNumberFormat() { return currentFormat(); }

void setDefaultNumberFormat(const NumberFormat& format) { currentFormat() = format; }

}  // namespace vq5320
