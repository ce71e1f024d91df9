#pragma once
// A PID controller over 64-bit floats. The wind chases its gust, bend, vibration and leaf
// targets with it; the helicopter and the camera behaviours reuse it.

class CPidController
{
public:
    // Moves the current value toward the target over dDt seconds and returns the new
    // current value. A step of 0 or of more than one second changes nothing, so a stalled
    // frame never kicks a controller. dTime is accepted and not used.
    double Step(double dTime, double dDt);
    void SetGains(double dP, double dI, double dD);

    double m_dCurrent = 0.0;
    double m_dTarget = 0.0;
    double m_dP = 1.0;
    double m_dI = 0.0;
    double m_dD = 0.0;
    double m_dPrevError = 0.0;
    double m_dLastOutput = 0.0; // the increment of the last step
    double m_dIntegral = 0.0;
    bool m_bStarted = false;    // the D term acts only once a previous error exists
};

inline double CPidController::Step(double /*dTime*/, double dDt)
{
    if (dDt == 0.0 || dDt > 1.0)
        return m_dCurrent;

    const double dError = (m_dTarget - m_dCurrent) * dDt;
    m_dIntegral += dError;
    const double dDerivative = m_bStarted ? m_dD * (m_dPrevError - dError) : 0.0;
    m_bStarted = true;
    m_dPrevError = dError;

    const double dOutput = dDerivative + m_dI * m_dIntegral + m_dP * dError;
    m_dLastOutput = dOutput;
    m_dCurrent += dOutput;
    return m_dCurrent;
}

inline void CPidController::SetGains(double dP, double dI, double dD)
{
    m_dP = dP;
    m_dI = dI;
    m_dD = dD;
}
