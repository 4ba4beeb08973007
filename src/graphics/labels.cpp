// Labelled numbers and check boxes: texts rebuilt from their state when it changes.
#include <iostream>
#include <utility>

#include "graphics/graphics.h"

Number::Number(int x, int y, std::int64_t value) : Text(x, y, ""), number(value) {
    render();
}

Number::Number(int x, int y, std::int64_t value, std::string newLabel)
    : Text(x, y, ""), number(value) {
    setLabel(std::move(newLabel));
}

Number::~Number() {
    std::cout << "~Number (\"" << label << "\", " << number << ") "
              << static_cast<const void*>(this) << std::endl;
}

void Number::setNumber(std::int64_t newNumber) {
    if (newNumber == number) return;
    number = newNumber;
    render();
}

void Number::inc() {
    ++number;
    render();
}

void Number::dec() {
    --number;
    render();
}

void Number::setLabel(std::string newLabel) {
    if (newLabel == label) return;
    label = std::move(newLabel);
    render();
}

void Number::render() {
    setText(label + std::to_string(number));
}

Check::Check(int x, int y, bool checked) : Text(x, y, ""), isChecked(checked) {
    render();
}

Check::Check(int x, int y, bool checked, std::string newLabel)
    : Text(x, y, ""), isChecked(checked) {
    setLabel(std::move(newLabel));
}

Check::~Check() {
    std::cout << "~Check (\"" << label << "\", " << (isChecked ? 1 : 0) << ") "
              << static_cast<const void*>(this) << std::endl;
}

void Check::setCheck(bool checked) {
    if (checked == isChecked) return;
    isChecked = checked;
    render();
}

void Check::check() {
    setCheck(true);
}

void Check::uncheck() {
    setCheck(false);
}

void Check::toggle() {
    isChecked = !isChecked;
    render();
}

void Check::setLabel(std::string newLabel) {
    if (newLabel == label) return;
    label = std::move(newLabel);
    render();
}

void Check::render() {
    // Cells 1 and 2 of the font are the empty and the ticked box.
    std::string shown(1, isChecked ? '\x02' : '\x01');
    shown += ' ';
    shown += label;
    setText(std::move(shown));
}
