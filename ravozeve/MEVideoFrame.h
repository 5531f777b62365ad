// One queued video frame: its pixel bytes (owned, from the general
// allocator) and its timing in the source time scale (-1 = not given).
#ifndef RAVOZEVE_MEVIDEOFRAME_H
#define RAVOZEVE_MEVIDEOFRAME_H

#include <cstdint>

#include "ravozeve/MEFrame.h"

class MEVideoFrame : public MEFrame {
public:
    MEVideoFrame() = default;
    ~MEVideoFrame() override;

    uint8_t* data() const { return data_; }
    // Takes ownership of a block from the general allocator; a block stored
    // before is not freed.
    void setData(uint8_t* data) { data_ = data; }
    int32_t dataSize() const { return dataSize_; }
    void setDataSize(int32_t dataSize) { dataSize_ = dataSize; }
    int32_t duration() const { return duration_; }
    void setDuration(int32_t duration) { duration_ = duration; }
    int32_t startTime() const { return startTime_; }
    void setStartTime(int32_t startTime) { startTime_ = startTime; }
    int8_t keyFrame() const { return keyFrame_; }
    void setKeyFrame(int8_t keyFrame) { keyFrame_ = keyFrame; }

private:
    uint8_t* data_ = nullptr;
    int32_t dataSize_ = 0;
    int32_t duration_ = -1;
    int32_t startTime_ = -1;
    int8_t keyFrame_ = 0;
};

#endif
