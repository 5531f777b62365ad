// What a track queue holds: a video frame or an audio block.
#ifndef RAVOZEVE_MEFRAME_H
#define RAVOZEVE_MEFRAME_H

class MEFrame {
public:
    virtual ~MEFrame() = default;

protected:
    MEFrame() = default;
    MEFrame(const MEFrame&) = delete;
    MEFrame& operator=(const MEFrame&) = delete;
};

#endif
