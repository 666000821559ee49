#pragma once

#include <QByteArrayView>

namespace zorv {

// Equal or not, in a time that depends on the lengths alone and never on where the bytes differ,
// so that how long a refusal takes tells nothing of how much of a secret a guess had right.
inline bool sameSecret(QByteArrayView given, QByteArrayView secret)
{
    if (given.size() != secret.size())
        return false;
    // Kept in memory at each step, so the loop is not cut short at the first difference.
    volatile unsigned char difference = 0;
    for (qsizetype i = 0; i < secret.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

}  // namespace zorv
