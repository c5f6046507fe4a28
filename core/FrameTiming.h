#pragma once
// Where a frame's time goes. The frame loop and World::render say where each of their phases
// begins; nobody listens unless a measuring program (the frame benchmark) installs a
// recorder, so the game itself pays one test of a null pointer per phase.

enum class FramePhase {
    Input,     // the clock, the clear, polling and the input handlers
    Physics,   // the physics step
    Rules,     // enemy fire, the win and loss checks, the end timers
    Update,    // World::update
    Shadow,    // the shadow pass
    Scene,     // the scene pass
    Overlay,   // the overlay models
    Bloom,     // the blur passes
    Composite, // the composite onto the screen
    Swap,      // the buffer swap
    Done,      // the frame is over
};

using FramePhaseRecorder = void (*)(FramePhase);

inline FramePhaseRecorder framePhaseRecorder = nullptr;

inline void beginFramePhase(FramePhase phase) {
    if (framePhaseRecorder != nullptr) framePhaseRecorder(phase);
}
