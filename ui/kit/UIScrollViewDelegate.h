#pragma once
// What a scroll view reports to its delegate; every callback is optional.
//
// Threads: GUI thread only.
class QWidget;

namespace ui {

class UIScrollView;

class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  // A finger or the mouse starts moving the content.
  virtual void scrollViewWillBeginDragging(UIScrollView* scrollView) { (void)scrollView; }
  // The content glides on after the drag was let go.
  virtual void scrollViewWillBeginDecelerating(UIScrollView* scrollView) { (void)scrollView; }
  // The glide has come to rest (a paging view always settles on a page, so it
  // reports this at the end of every drag).
  virtual void scrollViewDidEndDecelerating(UIScrollView* scrollView) { (void)scrollView; }
  virtual void scrollViewWillBeginZooming(UIScrollView* scrollView, QWidget* view) {
    (void)scrollView, (void)view;
  }
  virtual void scrollViewDidEndZooming(UIScrollView* scrollView, QWidget* view, double scale) {
    (void)scrollView, (void)view, (void)scale;
  }
  // The view that zooming scales; none: the scroll view does not zoom.
  virtual QWidget* viewForZoomingInScrollView(UIScrollView* scrollView) {
    (void)scrollView;
    return nullptr;
  }
};

}  // namespace ui
