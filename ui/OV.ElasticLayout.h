#pragma once

#include <QFlags>
#include <QWidget>

namespace OV {

// How a control is placed in its parent. An elastic layout leaves alone the dimension that its
// parent already decides: the width of one pinned to the top or bottom edge, the height of one
// pinned to the left or right edge. Children that fill their parent (Client, Contents) have no
// size of their own to fit around.
enum class TAlignLayout {
  None,
  Top,
  Bottom,
  Left,
  Right,
  MostTop,
  MostBottom,
  MostLeft,
  MostRight,
  Client,
  Contents,
  Center
};

enum class TElasticDimension { Width = 1, Height = 2 };
Q_DECLARE_FLAGS(TElasticDimensions, TElasticDimension)
Q_DECLARE_OPERATORS_FOR_FLAGS(TElasticDimensions)

// A container that can size itself to its visible children. With a Qt layout installed, the
// children are measured as that layout places them (their size hints, the spacing between them
// and the layout's margins as padding); without one, by the rectangle their geometries cover
// plus the contents margins. Every time the container is realigned (its layout asked again,
// a child shown, hidden or resized) the elastic dimensions are fixed to that size.
class TLayout : public QWidget {
  Q_OBJECT

public:
  explicit TLayout(QWidget* AParent = nullptr);

  // True sets both dimensions, false none.
  bool IsElastic() const { return FElasticDimensions != TElasticDimensions(); }
  void SetIsElastic(bool AValue);
  TElasticDimensions ElasticDimensions() const { return FElasticDimensions; }
  void SetElasticDimensions(TElasticDimensions AValue);
  TAlignLayout Align() const { return FAlign; }
  void SetAlign(TAlignLayout AValue);

  // The elastic pass; does nothing while one is running or when no dimension is elastic.
  void Realign();

protected:
  bool event(QEvent* AEvent) override;

private:
  TElasticDimensions FElasticDimensions;
  TAlignLayout FAlign = TAlignLayout::None;
  // Set while the pass resizes the layout, so that the resize does not start another pass.
  bool FRealigning = false;

  QSize ContentSize() const;
};

} // namespace OV
