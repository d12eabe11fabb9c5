// Timers of a running movie, traced tick by tick; its test advances the movie on a manual clock.
// The player library declares no flash.utils classes: the program compiles against the stubs,
// which stay out of the movie.
package {
import flash.display.Sprite;
import flash.events.TimerEvent;
import flash.utils.Timer;

public class TimerEdges extends Sprite {
    private var kept:Array = [];

    public function TimerEdges() {
        // Three ticks a second apart, then completion.
        watch("three", new Timer(1000, 3), null);
        // The listener restarts its timer from nothing at its second tick, once.
        var restarted:Boolean = false;
        watch("restart", new Timer(300, 3), function(t:Timer):void {
            if (t.currentCount == 2 && !restarted) {
                restarted = true;
                t.reset();
                t.start();
            }
        });
        // A lowered repeat count completes at the next tick; the timer itself runs on.
        watch("lowered", new Timer(700, 4), function(t:Timer):void {
            if (t.currentCount == 2) t.repeatCount = 1;
        });
        // The listener stops its timer at the first tick.
        watch("stopped", new Timer(500), function(t:Timer):void {
            t.stop();
        });
    }

    private function watch(label:String, t:Timer, action:Function):void {
        kept.push(t);
        t.addEventListener(TimerEvent.TIMER, function(e:TimerEvent):void {
            trace(label, e.type, t.currentCount, t.running);
            if (action != null) action(t);
        });
        t.addEventListener(TimerEvent.TIMER_COMPLETE, function(e:TimerEvent):void {
            trace(label, e.type, t.currentCount, t.running);
        });
        t.start();
    }
}
}
