#pragma once
// Repeated console lines: the first three occurrences of a condition are
// printed, then one in every hundred. The caller keeps the counter and sets
// it to 0 when the condition ends.
inline bool vt_print_throttle(int& counter)
{
    const int c = ++counter;
    if (c <= 3)
        return true;
    if (c >= 103) {
        counter = 3;
        return true;
    }
    return false;
}
