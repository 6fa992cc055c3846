#include "devices/NameOrder.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace ovelith {

namespace {
// The canonical composition as UTF-8; the text as it is if ICU cannot
// normalise it (invalid UTF-8 has no canonical form to find).
std::string composed(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString normalised = nfc->normalize(input, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string result;
    normalised.toUTF8String(result);
    return result;
}

// One collator per thread: creating one is costly, using one is not
// thread-safe. Null when ICU has none for the locale.
icu::Collator* standardCollator()
{
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C/POSIX locale's collation is byte order; a user without a
        // locale gets the language-neutral order instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX" || *locale.getLanguage() == '\0')
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made)
            return std::unique_ptr<icu::Collator>();
        // Case and nothing finer is ignored; digits count as numbers.
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return collator.get();
}
} // namespace

bool codePointLess(std::string_view left, std::string_view right)
{
    // UTF-8 byte order is code-point order.
    return composed(left) < composed(right);
}

bool localizedStandardLess(std::string_view left, std::string_view right)
{
    icu::Collator* collator = standardCollator();
    if (collator == nullptr)
        return codePointLess(left, right);
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
        icu::StringPiece(right.data(), static_cast<int32_t>(right.size())), status);
    return U_SUCCESS(status) ? order == UCOL_LESS : codePointLess(left, right);
}

} // namespace ovelith
