#include "mpegcore/fifo/Butterworth.h"

CButterworth::CButterworth(long double initval)
{
    Reset(initval);
}

void CButterworth::Reset(long double initval)
{
    znum[0] = kB0;
    znum[1] = kB1;
    zden = kA1;
    delay[0] = delay[1] = initval * static_cast<long double>(kSteadyState);
}

long double CButterworth::DigFil(long double invar)
{
    const long double d = delay[1];
    delay[0] = d;
    const long double w = invar - zden * d;
    const long double y = znum[0] * d + znum[1] * w;
    delay[1] = w;
    return y;
}
