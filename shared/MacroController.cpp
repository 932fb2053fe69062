#include "shared/MacroController.h"

#include <cmath>

void MacroController::setParameterValue (juce::AudioProcessorValueTreeState& tree,
                                         const juce::String& parameterID,
                                         float plainValue)
{
    auto* parameter = tree.getParameter (parameterID);

    // A value that is not a number would reach the host and the DSP as NaN.
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    parameter->endChangeGesture();
}
