#pragma once

#include <QLabel>

namespace zelvo {
class AppModel;
class PhraseLearning;
}  // namespace zelvo

namespace zelvo::ui {

// Under the detection switch in a Korean build: Korean detection is experimental, and how learning
// the phrase added goes ("Learning «민수»… 40 %"). Hidden where the model has no Korean phrase
// learning (an English build, a test's model).
class SpotterStatus final : public QLabel {
    Q_OBJECT
public:
    explicit SpotterStatus(AppModel& model, QWidget* parent = nullptr);

private:
    void refresh();

    PhraseLearning* m_learning = nullptr;
};

}  // namespace zelvo::ui
