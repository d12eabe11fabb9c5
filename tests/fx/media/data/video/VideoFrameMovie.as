package
{
import flash.display.Sprite;
import flash.media.Video;
import flash.net.NetConnection;
import flash.net.NetStream;

// The video picture movie: clip.vxm (beside the movie, 176 x 144) drawn 1:1 without smoothing at the
// stage's top left corner on a stage a little larger than it. Once playing it seeks to 0.5625 s
// (frame 14 at 25 frames per second, a B picture) and pauses when the seek is shown, so every later
// frame of the movie shows that picture.
[SWF(width="200", height="160", frameRate="25")]
public class VideoFrameMovie extends Sprite
{
    private var stream:*;

    public function VideoFrameMovie()
    {
        var nc:* = new NetConnection();
        nc.connect(null);
        stream = new NetStream(nc);
        stream.addEventListener("netStatus", onStatus);
        var video:* = new Video(176, 144);
        video.smoothing = false;
        addChild(video);
        video.attachNetStream(stream);
        stream.play("clip.vxm");
    }

    private function onStatus(e:Object):void
    {
        trace("status " + e.info.code);
        if (e.info.code == "NetStream.Play.Start")
            stream.seek(0.5625);
        else if (e.info.code == "NetStream.Seek.Notify")
            stream.pause();
    }
}
}
