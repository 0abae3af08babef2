// The RFC 3339 date-time grammar with calendar checks.
#include "update/rfc3339.h"

namespace corvane::update {
namespace {

// A cursor over the text that moves only past characters it has accepted. Running out of text and
// meeting a wrong character give different errors, and check_rfc3339 passes them on unchanged.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `width` digits.
    Expected<int> digits(std::size_t width) {
        // Leading zeros are fine: "07" gives 0, then 0 * 10 + 7 = 7. The callers ask for at most
        // four digits, so the value cannot overflow.
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            if (pos_ >= text_.size()) return fail("premature end of input");
            char c = text_[pos_];
            if (c < '0' || c > '9') return fail("invalid characters");
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }

    // Accepts one character out of `choices`, not the whole string: "Tt " allows a T, a t or a
    // space.
    Expected<void> expect(std::string_view choices) {
        if (pos_ >= text_.size()) return fail("premature end of input");
        if (choices.find(text_[pos_]) == std::string_view::npos) return fail("invalid characters");
        ++pos_;
        return {};
    }

    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    // Has no bounds check of its own; call it only after a peek has succeeded.
    void skip() { ++pos_; }
    bool done() const { return pos_ == text_.size(); }
    char current() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year through the 400 rule,
// while 1900 is not.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Expected<void> check_rfc3339(std::string_view text) {
    Reader r(text);
    auto year = r.digits(4);
    if (!year) return std::unexpected(year.error());
    if (auto e = r.expect("-"); !e) return e;
    auto month = r.digits(2);
    if (!month) return std::unexpected(month.error());
    if (auto e = r.expect("-"); !e) return e;
    auto day = r.digits(2);
    if (!day) return std::unexpected(day.error());
    // The month is tested before days_in_month uses it, and the short circuit keeps a bad month
    // away from the table. Ranges are judged only once the date is read, so "2024-13-4" reports a
    // premature end, not a range error.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
        return fail("input is out of range");

    if (auto e = r.expect("Tt "); !e) return e;
    auto hour = r.digits(2);
    if (!hour) return std::unexpected(hour.error());
    if (auto e = r.expect(":"); !e) return e;
    auto minute = r.digits(2);
    if (!minute) return std::unexpected(minute.error());
    if (auto e = r.expect(":"); !e) return e;
    auto second = r.digits(2);
    if (!second) return std::unexpected(second.error());
    // 60 is a leap second.
    if (*hour > 23 || *minute > 59 || *second > 60) return fail("input is out of range");
    if (r.peek('.')) {
        r.skip();
        // A point needs at least one digit after it; the digits are then skipped, however many
        // there are.
        if (!r.peek_digit()) return r.done() ? fail("premature end of input") : fail("invalid characters");
        while (r.peek_digit()) r.skip();
    }

    if (r.peek('Z') || r.peek('z')) {
        r.skip();
    } else if (r.peek('+') || r.peek('-')) {
        r.skip();
        auto oh = r.digits(2);
        if (!oh) return std::unexpected(oh.error());
        if (auto e = r.expect(":"); !e) return e;
        auto om = r.digits(2);
        if (!om) return std::unexpected(om.error());
        if (*oh > 23 || *om > 59) return fail("input is out of range");
    } else {
        // The offset is mandatory, so a text that stops after the seconds is refused as ending too
        // early.
        return r.done() ? fail("premature end of input") : fail("invalid characters");
    }
    if (!r.done()) return fail("trailing input");
    return {};
}

}  // namespace corvane::update
