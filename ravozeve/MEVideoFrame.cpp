#include "ravozeve/MEVideoFrame.h"

#include <cstdlib>

MEVideoFrame::~MEVideoFrame()
{
    std::free(data_);
}
