#pragma once
// The batch program's application object: it runs the dialog, and the program ends with it.

class CTaviscoApp
{
public:
    /// Shows the dialog modally; returns the program's exit code once it closes. With
    /// strScreenshot set, the dialog is saved there as a picture shortly after it shows and then
    /// closed without storing anything (for looking at it without a display).
    int InitInstance(const char* pszScreenshot = nullptr);
};
