package
{
import flash.display.Sprite;
import flash.media.Video;
import flash.net.NetConnection;
import flash.net.NetStream;

// The video example movie: plays video.vxm, the VXM movie beside it, on the whole stage (the video's
// shape kept, centred), and from its start again each time it ends. Traces what the stream tells.
[SWF(width="640", height="360", frameRate="30", backgroundColor="#000000")]
public class PlayVideo extends Sprite
{
    private var stream:*;
    private var video:*;

    public function PlayVideo()
    {
        var nc:* = new NetConnection();
        nc.connect(null);
        stream = new NetStream(nc);
        stream.client = {onMetaData: onMetaData};
        stream.addEventListener("netStatus", onStatus);
        video = new Video(640, 360);
        addChild(video);
        video.attachNetStream(stream);
        stream.play("video.vxm");
    }

    private function onMetaData(info:Object):void
    {
        trace("video " + info.width + " x " + info.height + ", " + info.duration + " s");
        if (!(info.width > 0 && info.height > 0))
            return;
        var scale:Number = Math.min(640 / info.width, 360 / info.height);
        video.width = info.width * scale;
        video.height = info.height * scale;
        video.x = (640 - video.width) / 2;
        video.y = (360 - video.height) / 2;
    }

    private function onStatus(e:Object):void
    {
        trace("status " + e.info.code);
        if (e.info.code == "NetStream.Play.Stop")
            stream.play("video.vxm");
        else if (e.info.code == "NetStream.Play.StreamNotFound")
            trace("no video.vxm beside the movie");
    }
}
}
