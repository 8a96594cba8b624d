// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLabel>

#include <memory>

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
    ~SpotterStatus() override;

    // Room for the learning line is kept while nothing is learned: the controls below stay put
    // when learning starts and ends.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    PhraseLearning* m_learning = nullptr;
    std::unique_ptr<QLabel> m_reserved;  // never shown: the mark with a learning line under it
};

}  // namespace zelvo::ui
